/*
 * Sorts runs by one field without keeping them: the constructor looks the name up in a table and
 * chooses a key vector of the matching type, add() appends one key per run, and order() sorts
 * positions by those keys. The chosen table entry and the type held in `keys_` must stay in step,
 * because add() calls the entry's reader without testing it for null. A name that cannot be sorted
 * by is only remembered at first and reported by order(). order() changes nothing in the object,
 * so more runs can be added and the order asked for again.
 */
#include "web/store/run_sort.h"

#include <algorithm>
#include <array>
#include <exception>
#include <numeric>
#include <optional>
#include <stdexcept>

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
  std::string_view name;
  // At most one of the four readers is set, and which one it is decides the key type.
  RealOf real = nullptr;
  IntegerOf integer = nullptr;
  FlagOf flag = nullptr;
  // Gives the optional itself, so that an absent text can be told from an empty one.
  TextOf text = nullptr;
};

namespace {

using SortField = RunOrder::Field;

// These four helpers put the reader into the slot for its type and leave the others null.
constexpr SortField real(std::string_view name, RealOf f) { return {name, f, nullptr, nullptr, nullptr}; }
constexpr SortField integer(std::string_view name, IntegerOf f) { return {name, nullptr, f, nullptr, nullptr}; }
constexpr SortField flag(std::string_view name, FlagOf f) { return {name, nullptr, nullptr, f, nullptr}; }
constexpr SortField text(std::string_view name, TextOf f) { return {name, nullptr, nullptr, nullptr, f}; }

// Every field of a run under its field name (not its JSON key: "isDone", "Path").
constexpr std::array kFields = {
    text("id", [](const BackTestRun& r) -> const std::optional<std::string>& { return r.getStoredId(); }),
    text("ident", [](const BackTestRun& r) -> const std::optional<std::string>& { return r.getIdent(); }),
    SortField{"config"},
    flag("isDone", [](const BackTestRun& r) { return r.isDone(); }),
    text("Path", [](const BackTestRun& r) -> const std::optional<std::string>& { return r.getPath(); }),
    integer("position", [](const BackTestRun& r) { return r.getPosition(); }),
    integer("len", [](const BackTestRun& r) { return r.getLen(); }),
    real("profit", [](const BackTestRun& r) { return r.getProfit(); }),
    real("fee", [](const BackTestRun& r) { return r.getFee(); }),
    real("pnl", [](const BackTestRun& r) { return r.getPnl(); }),
    integer("numLoss", [](const BackTestRun& r) -> int64_t { return r.getNumLoss(); }),
    integer("numWin", [](const BackTestRun& r) -> int64_t { return r.getNumWin(); }),
    integer("totalTrade", [](const BackTestRun& r) -> int64_t { return r.getTotalTrade(); }),
    integer("winLossTradeRatio", [](const BackTestRun& r) -> int64_t { return r.getWinLossTradeRatio(); }),
    real("maximumWinTrade", [](const BackTestRun& r) { return r.getMaximumWinTrade(); }),
    real("maximumLossTrade", [](const BackTestRun& r) { return r.getMaximumLossTrade(); }),
    integer("winStreak", [](const BackTestRun& r) -> int64_t { return r.getWinStreak(); }),
    integer("lossStreak", [](const BackTestRun& r) -> int64_t { return r.getLossStreak(); }),
    real("drawDownVal", [](const BackTestRun& r) { return r.getDrawDownVal(); }),
    real("drawDownPer", [](const BackTestRun& r) { return r.getDrawDownPer(); }),
    real("runUpVal", [](const BackTestRun& r) { return r.getRunUpVal(); }),
    real("runUpPer", [](const BackTestRun& r) { return r.getRunUpPer(); }),
    real("grossProfit", [](const BackTestRun& r) { return r.getGrossProfit(); }),
    real("grossLoss", [](const BackTestRun& r) { return r.getGrossLoss(); }),
    real("netProfit", [](const BackTestRun& r) { return r.getNetProfit(); }),
    real("avgProfit", [](const BackTestRun& r) { return r.getAvgProfit(); }),
    real("avgLoss", [](const BackTestRun& r) { return r.getAvgLoss(); }),
    real("profitFactor", [](const BackTestRun& r) { return r.getProfitFactor(); }),
    real("payoffRatio", [](const BackTestRun& r) { return r.getPayoffRatio(); }),
    real("expectedPayoff", [](const BackTestRun& r) { return r.getExpectedPayoff(); }),
    integer("maxLossStreak", [](const BackTestRun& r) -> int64_t { return r.getMaxLossStreak(); }),
    real("avgLossStreak", [](const BackTestRun& r) { return r.getAvgLossStreak(); }),
    integer("maxWinStreak", [](const BackTestRun& r) -> int64_t { return r.getMaxWinStreak(); }),
    real("avgWinStreak", [](const BackTestRun& r) { return r.getAvgWinStreak(); }),
    real("avgHoldingHours", [](const BackTestRun& r) { return r.getAvgHoldingHours(); }),
    real("avgHoldingWinningHours", [](const BackTestRun& r) { return r.getAvgHoldingWinningHours(); }),
    real("avgHoldingLosingHours", [](const BackTestRun& r) { return r.getAvgHoldingLosingHours(); }),
    real("winRate", [](const BackTestRun& r) { return r.getWinRate(); }),
    real("lossRate", [](const BackTestRun& r) { return r.getLossRate(); }),
    real("stdProfit", [](const BackTestRun& r) { return r.getStdProfit(); }),
    real("stdLoss", [](const BackTestRun& r) { return r.getStdLoss(); }),
    real("avgProfitability", [](const BackTestRun& r) { return r.getAvgProfitability(); }),
    real("profitToDrawdownRatio", [](const BackTestRun& r) { return r.getProfitToDrawdownRatio(); }),
    real("expectancy", [](const BackTestRun& r) { return r.getExpectancy(); }),
};
static_assert(kFields.size() == 44, "a run has 44 fields");

// Subtracting the values could overflow, for example INT64_MAX - (-1); the two comparisons give
// -1, 0 or 1 for any pair.
int compareIntegers(int64_t a, int64_t b) { return (a > b) - (a < b); }
int compareFlags(char a, char b) { return int(a) - int(b); }  // false before true
int compareTexts(const std::string& a, const std::string& b) { return common::compareUtf16(a, b); }

// Positions sorted by their keys, ties by position, so the result is the stable order.
template <class Key, class Compare>
std::vector<uint32_t> orderBy(const std::vector<Key>& keys, bool ascending, Compare compare) {
  std::vector<uint32_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0u);
  // Descending swaps the compared keys instead of reversing the result, which would also reverse
  // the ties. Keys {2, 5, 2} descending give 1, 0, 2; reversing the ascending order 0, 2, 1 would
  // give 1, 2, 0.
  const auto before = [&](uint32_t a, uint32_t b) {
    const int c = ascending ? compare(keys[a], keys[b]) : compare(keys[b], keys[a]);
    // std::sort does not keep equal elements in order, so the position decides ties and no two
    // elements are ever equivalent. `compare` must be consistent for all keys, NaN included, or
    // the sort has undefined behaviour.
    return c != 0 ? c < 0 : a < b;
  };
  std::sort(order.begin(), order.end(), before);
  return order;
}

}  // namespace

RunOrder::RunOrder(std::string_view fieldName, bool ascending) : fieldName_(fieldName), ascending_(ascending) {
  // The name must match exactly, including case. The table has static storage, so the pointer kept
  // from it stays valid for the life of the object.
  const auto found = std::find_if(kFields.begin(), kFields.end(), [&](const SortField& f) { return f.name == fieldName; });
  const Field* field = found == kFields.end() ? nullptr : &*found;
  field_ = field;
  if (field == nullptr) {
    // Not thrown here, because a list with fewer than two runs must succeed whatever the name is.
    keys_ = Unknown{};
  } else if (field->real != nullptr) {
    keys_ = std::vector<double>();
  } else if (field->integer != nullptr) {
    keys_ = std::vector<int64_t>();
  } else if (field->flag != nullptr) {
    keys_ = std::vector<char>();
  } else if (field->text != nullptr) {
    keys_ = std::vector<std::string>();
  } else {
    // Reached by an entry that has a name but no reader, such as "config".
    keys_ = NotComparable{};
  }
}

void RunOrder::add(const BackTestRun& run) {
  // Positions are 32-bit. At most UINT32_MAX runs are accepted, so the highest position is
  // UINT32_MAX - 1 and fits.
  if (count_ >= UINT32_MAX) throw std::length_error("Too many runs to sort");
  ++count_;
  const Field* field = field_;
  // The alternative held in `keys_` selects the reader. Unknown and NotComparable match no branch,
  // so such runs are only counted and `field`, null for an unknown name, is not touched.
  std::visit(
      [&](auto& keys) {
        using K = std::decay_t<decltype(keys)>;
        // The choice is made at compile time because each push_back is valid only for its own
        // vector type.
        if constexpr (std::is_same_v<K, std::vector<double>>) {
          keys.push_back(field->real(run));
        } else if constexpr (std::is_same_v<K, std::vector<int64_t>>) {
          keys.push_back(field->integer(run));
        } else if constexpr (std::is_same_v<K, std::vector<char>>) {
          keys.push_back(field->flag(run) ? 1 : 0);
        } else if constexpr (std::is_same_v<K, std::vector<std::string>>) {
          const auto& value = field->text(run);
          // Once set, this stays set: one run without the text is enough for order() to refuse the
          // whole list.
          absentText_ = absentText_ || !value;
          // An absent text still adds an empty key, so that a key's index remains the position of
          // its run.
          keys.push_back(value.value_or(std::string()));
        }
      },
      keys_);
}

std::vector<uint32_t> RunOrder::order() const {
  // Has to come before the failure checks: no runs give {} and one run gives {0}, even for an
  // unknown field or an absent text.
  if (count_ < 2) {
    std::vector<uint32_t> identity(count_);
    std::iota(identity.begin(), identity.end(), 0u);
    return identity;
  }
  if (std::holds_alternative<Unknown>(keys_)) {
    // Thrown and caught on the spot because std::throw_with_nested attaches the exception being
    // handled; without one, the look-up failure would not be nested.
    try {
      throw std::out_of_range("A backtest run has no field named \"" + fieldName_ + "\"");
    } catch (...) {
      std::throw_with_nested(UnknownFieldError("Error accessing field: " + fieldName_));
    }
  }
  if (std::holds_alternative<NotComparable>(keys_) || absentText_) {
    throw std::invalid_argument("Field is not comparable: " + fieldName_);
  }
  // Plain < is no valid order for std::sort when a key is NaN, so doubles go through a total
  // comparison.
  if (const auto* keys = std::get_if<std::vector<double>>(&keys_)) {
    return orderBy(*keys, ascending_, common::compareDoubleTotal);
  }
  if (const auto* keys = std::get_if<std::vector<int64_t>>(&keys_)) {
    return orderBy(*keys, ascending_, compareIntegers);
  }
  if (const auto* keys = std::get_if<std::vector<char>>(&keys_)) {
    return orderBy(*keys, ascending_, compareFlags);
  }
  // Only the text keys are left here. A new alternative in Keys needs its own branch above, or
  // std::get throws std::bad_variant_access.
  return orderBy(std::get<std::vector<std::string>>(keys_), ascending_, compareTexts);
}

}  // namespace marovex::web
