/*
 * Sorts runs by one field while keeping only their keys. The constructor looks the name up in a
 * table of fields and picks the key list for that field's type; add() reads one key from each run,
 * and order() sorts positions with the comparison for that type. An unknown name, a field without
 * a reader or an absent text is only remembered at first, so that order() can raise it, and only
 * when there is something to compare. The table is built once and shared, and each RunOrder points
 * into it.
 */
#include "web/store/run_sort.h"

#include <algorithm>
#include <array>
#include <exception>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/java_order.h"

namespace marovex::web {

namespace {

using RealOf = double (*)(const BackTestRun&);
using IntegerOf = int64_t (*)(const BackTestRun&);
using FlagOf = bool (*)(const BackTestRun&);
using TextOf = const std::optional<std::string>& (*)(const BackTestRun&);

}  // namespace

// One field of a run: its name and how to read it; none set for a field that cannot be compared.
struct RunOrder::Field {
  // The view does not own its characters, so they must live as long as the table.
  std::string_view name;
  // At most one of the four readers is set, and the constructor tests them in this order.
  RealOf real = nullptr;
  IntegerOf integer = nullptr;
  FlagOf flag = nullptr;
  TextOf text = nullptr;
};

namespace {

using SortField = RunOrder::Field;

// In these four helpers the places of the nulls follow the member order of Field, so both must
// change together.
constexpr SortField real(std::string_view name, RealOf f) { return {name, f, nullptr, nullptr, nullptr}; }
constexpr SortField integer(std::string_view name, IntegerOf f) { return {name, nullptr, f, nullptr, nullptr}; }
constexpr SortField flag(std::string_view name, FlagOf f) { return {name, nullptr, nullptr, f, nullptr}; }
constexpr SortField text(std::string_view name, TextOf f) { return {name, nullptr, nullptr, nullptr, f}; }

// The column index is a template argument and not a captured value, because only a lambda without
// captures converts to the plain function pointer that Field holds.
template <class Of, size_t I>
SortField figureField() {
  constexpr auto column = Of::table[I];
  if constexpr (column.real != nullptr) {
    return real(column.key, [](const BackTestRun& r) { return Of::of(r).*Of::table[I].real; });
  } else {
    // The stated return type makes the lambda fit IntegerOf even if the member is a narrower
    // integer.
    return integer(column.key, [](const BackTestRun& r) -> int64_t { return Of::of(r).*Of::table[I].whole; });
  }
}

template <class Of, size_t... I>
void addFigureFields(std::vector<SortField>& fields, std::index_sequence<I...>) {
  (fields.push_back(figureField<Of, I>()), ...);
}

// Every field of a run under its field name (not its JSON key: "isDone", "Path").
const std::vector<SortField>& runFields() {
  // Built on the first call and never changed afterwards, so pointers to its elements stay valid.
  static const std::vector<SortField> fields = [] {
    std::vector<SortField> all = {
        text("id", [](const BackTestRun& r) -> const std::optional<std::string>& { return r.getStoredId(); }),
        text("ident", [](const BackTestRun& r) -> const std::optional<std::string>& { return r.getIdent(); }),
        SortField{"config"},
        flag("isDone", [](const BackTestRun& r) { return r.isDone(); }),
        text("Path", [](const BackTestRun& r) -> const std::optional<std::string>& { return r.getPath(); }),
        integer("position", [](const BackTestRun& r) { return r.getPosition(); }),
        integer("len", [](const BackTestRun& r) { return r.getLen(); }),
    };
    // Figures come after the fields named above, and the look-up takes the first match, so a
    // figure with one of those names would not be reached.
    addFigureFields<RunFiguresOf>(all, std::make_index_sequence<kRunFigures.size()>());
    addFigureFields<RecordFiguresOf>(all, std::make_index_sequence<kRecordFigures.size()>());
    return all;
  }();
  return fields;
}

// Gives -1, 0 or 1 without subtracting the values, which could overflow for keys far apart.
int compareIntegers(int64_t a, int64_t b) { return (a > b) - (a < b); }
int compareFlags(char a, char b) { return int(a) - int(b); }  // false before true
int compareTexts(const std::string& a, const std::string& b) { return common::compareUtf16(a, b); }

// Positions sorted by their keys, ties by position, so the result is the stable order.
template <class Key, class Compare>
std::vector<uint32_t> orderBy(const std::vector<Key>& keys, bool ascending, Compare compare) {
  std::vector<uint32_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0u);
  // Descending swaps the keys but not the positions. Keys 5, 3, 5 give 0, 2, 1, so the equal runs
  // keep their order; reversing the ascending 1, 0, 2 would give 2, 0, 1.
  const auto before = [&](uint32_t a, uint32_t b) {
    const int c = ascending ? compare(keys[a], keys[b]) : compare(keys[b], keys[a]);
    return c != 0 ? c < 0 : a < b;
  };
  // No two positions tie, so the faster unstable sort gives the stable result.
  std::sort(order.begin(), order.end(), before);
  return order;
}

}  // namespace

RunOrder::RunOrder(std::string_view fieldName, bool ascending) : fieldName_(fieldName), ascending_(ascending) {
  const auto& fields = runFields();
  const auto found =
      std::find_if(fields.begin(), fields.end(), [&](const SortField& f) { return f.name == fieldName; });
  const Field* field = found == fields.end() ? nullptr : &*found;
  field_ = field;
  if (field == nullptr) {
    keys_ = Unknown{};
  } else if (field->real != nullptr) {
    keys_ = std::vector<double>();
  } else if (field->integer != nullptr) {
    keys_ = std::vector<int64_t>();
  } else if (field->flag != nullptr) {
    // Uses char because std::vector<bool> packs its elements into bits.
    keys_ = std::vector<char>();
  } else if (field->text != nullptr) {
    keys_ = std::vector<std::string>();
  } else {
    // The name is known but has no reader, as with "config".
    keys_ = NotComparable{};
  }
}

void RunOrder::add(const BackTestRun& run) {
  // Positions are 32-bit, so the count has to stay within that range.
  if (count_ >= UINT32_MAX) throw std::length_error("Too many runs to sort");
  // Counts runs even when no key is kept, since order() decides by the count whether to fail.
  ++count_;
  const Field* field = field_;
  // For Unknown and NotComparable no branch applies, so the field pointer, null for an unknown
  // name, is not used.
  std::visit(
      [&](auto& keys) {
        using K = std::decay_t<decltype(keys)>;
        if constexpr (std::is_same_v<K, std::vector<double>>) {
          keys.push_back(field->real(run));
        } else if constexpr (std::is_same_v<K, std::vector<int64_t>>) {
          keys.push_back(field->integer(run));
        } else if constexpr (std::is_same_v<K, std::vector<char>>) {
          keys.push_back(field->flag(run) ? 1 : 0);
        } else if constexpr (std::is_same_v<K, std::vector<std::string>>) {
          const auto& value = field->text(run);
          // Stays set once any run lacks the text. The empty string pushed next keeps keys and
          // positions in step.
          absentText_ = absentText_ || !value;
          keys.push_back(value.value_or(std::string()));
        }
      },
      keys_);
}

std::vector<uint32_t> RunOrder::order() const {
  // Comes before the checks for failure: no runs give an empty order and one run gives {0}, even
  // for an unknown field.
  if (count_ < 2) {
    std::vector<uint32_t> identity(count_);
    std::iota(identity.begin(), identity.end(), 0u);
    return identity;
  }
  if (std::holds_alternative<Unknown>(keys_)) {
    // std::throw_with_nested nests the exception being handled, so the look-up failure must first
    // be thrown and caught.
    try {
      throw std::out_of_range("A backtest run has no field named \"" + fieldName_ + "\"");
    } catch (...) {
      std::throw_with_nested(UnknownFieldError("Error accessing field: " + fieldName_));
    }
  }
  if (std::holds_alternative<NotComparable>(keys_) || absentText_) {
    throw std::invalid_argument("Field is not comparable: " + fieldName_);
  }
  if (const auto* keys = std::get_if<std::vector<double>>(&keys_)) {
    return orderBy(*keys, ascending_, common::compareDoubleTotal);
  }
  if (const auto* keys = std::get_if<std::vector<int64_t>>(&keys_)) {
    return orderBy(*keys, ascending_, compareIntegers);
  }
  if (const auto* keys = std::get_if<std::vector<char>>(&keys_)) {
    return orderBy(*keys, ascending_, compareFlags);
  }
  // Text is the only alternative left here, so std::get cannot fail.
  return orderBy(std::get<std::vector<std::string>>(keys_), ascending_, compareTexts);
}

}  // namespace marovex::web
