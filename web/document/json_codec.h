#pragma once
// How each kind of value of a document is written (through the one JSON writer) and read (through the
// reading rules of json_reading.h), and the member tables that tie a document's keys to its fields.
//
// A document declares its keys once, in writing order, as a table of DocumentField; writeFields writes
// every key of the table in that order, readFields takes the members of a text in any order. Every value
// kind has a JsonCodec:
//   double                   a number; NaN and the infinities as the strings "NaN", "Infinity", "-Infinity"
//   int32_t, int64_t, bool   a plain number, true / false
//   std::string              a text that must be present (list elements)
//   std::optional<T>         null when absent; an absent number cannot be written
//   std::vector<T>           an array
//   OrderedMap               an object of texts, in its own order
//   enumerations             their names (EnumNames)
//   documents                their own writeJson / readJson
//   std::shared_ptr<Doc>     a document shared with other owners; null when empty

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json_writer.h"
#include "market/domain/bot_order_type.h"
#include "web/document/json_reading.h"
#include "web/document/ordered_map.h"

namespace marovex::web {

// A document that has no JSON form as it stands (a required value is absent).
class DocumentWriteError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The names of an enumeration's values, indexed by the value.
template <class E>
struct EnumNames;

template <>
struct EnumNames<domain::BotOrderType> {
  static constexpr std::array<std::string_view, 2> names = {"MARKET", "LIMIT_ORDER"};
};

template <class T, class = void>
struct JsonCodec;

template <>
struct JsonCodec<double> {
  static void write(common::JsonWriter& w, double v) { w.value(v, common::NonFinite::AsString); }
  static double read(JsonValueReader& r) { return r.readDouble(); }
};

template <>
struct JsonCodec<int32_t> {
  static void write(common::JsonWriter& w, int32_t v) { w.value(v); }
  static int32_t read(JsonValueReader& r) { return r.readInt32(); }
};

template <>
struct JsonCodec<int64_t> {
  static void write(common::JsonWriter& w, int64_t v) { w.value(v); }
  static int64_t read(JsonValueReader& r) { return r.readInt64(); }
};

template <>
struct JsonCodec<bool> {
  static void write(common::JsonWriter& w, bool v) { w.value(v); }
  static bool read(JsonValueReader& r) { return r.readBoolean(); }
};

template <>
struct JsonCodec<std::string> {
  static void write(common::JsonWriter& w, const std::string& v) { w.value(v); }
  static std::string read(JsonValueReader& r) {
    std::optional<std::string> text = r.readText();
    if (!text) r.fail("expected a text, found null");
    return std::move(*text);
  }
};

template <class E>
struct JsonCodec<E, std::enable_if_t<std::is_enum_v<E>>> {
  static void write(common::JsonWriter& w, E v) {
    const auto index = static_cast<size_t>(v);
    if (index >= EnumNames<E>::names.size()) throw std::logic_error("enumeration value without a name");
    w.value(EnumNames<E>::names[index]);
  }
  static E read(JsonValueReader& r) { return static_cast<E>(r.readChoice(EnumNames<E>::names)); }
};

template <class T>
struct JsonCodec<std::optional<T>> {
  static void write(common::JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      JsonCodec<T>::write(w, *v);
    } else if constexpr (std::is_arithmetic_v<T>) {
      throw std::logic_error("an absent number has no JSON form");
    } else {
      w.null();
    }
  }
  static std::optional<T> read(JsonValueReader& r) {
    if constexpr (std::is_arithmetic_v<T>) {
      return JsonCodec<T>::read(r);  // null reads as 0
    } else {
      if (r.readNull()) return std::nullopt;
      return JsonCodec<T>::read(r);
    }
  }
};

template <class T>
struct JsonCodec<std::vector<T>> {
  static void write(common::JsonWriter& w, const std::vector<T>& list) {
    w.beginArray();
    for (const T& element : list) JsonCodec<T>::write(w, element);
    w.endArray();
  }
  static std::vector<T> read(JsonValueReader& r) {
    std::vector<T> list;
    if constexpr (std::is_same_v<T, double>) {
      std::optional<std::vector<double>> numbers = r.readDoubleList();
      if (!numbers) r.fail("expected an array, found null");
      list = std::move(*numbers);
    } else if (!r.readArray([&](JsonValueReader& element) { list.push_back(JsonCodec<T>::read(element)); })) {
      r.fail("expected an array, found null");
    }
    return list;
  }
};

template <>
struct JsonCodec<OrderedMap> {
  static void write(common::JsonWriter& w, const OrderedMap& map) {
    w.beginObject();
    for (const auto& [key, value] : map) w.key(key).value(value);
    w.endObject();
  }
  static OrderedMap read(JsonValueReader& r) {
    OrderedMap::Filler map;
    if (!r.readObject([&](std::string_view key, JsonValueReader& value) {
          map.put(std::string(key), JsonCodec<std::string>::read(value));
        })) {
      r.fail("expected an object, found null");
    }
    return std::move(map).take();
  }
};

// Documents: anything with writeJson and a static readJson.
template <class Doc>
struct JsonCodec<Doc, std::void_t<decltype(std::declval<const Doc&>().writeJson(std::declval<common::JsonWriter&>())),
                                  decltype(Doc::readJson(std::declval<JsonValueReader&>()))>> {
  static void write(common::JsonWriter& w, const Doc& doc) { doc.writeJson(w); }
  static Doc read(JsonValueReader& r) { return Doc::readJson(r); }
};

template <class Doc>
struct JsonCodec<std::shared_ptr<Doc>> {
  static void write(common::JsonWriter& w, const std::shared_ptr<Doc>& doc) {
    if (doc) {
      JsonCodec<std::remove_const_t<Doc>>::write(w, *doc);
    } else {
      w.null();
    }
  }
  static std::shared_ptr<Doc> read(JsonValueReader& r) {
    if (r.readNull()) return nullptr;
    return std::make_shared<Doc>(JsonCodec<std::remove_const_t<Doc>>::read(r));
  }
};

// One key of a document: how it is written from `View` (usually the document itself) and read into `Doc`.
// `read` is null for a key that is written but never read.
template <class Doc, class View = Doc>
struct DocumentField {
  std::string_view key;
  void (*write)(const View&, common::JsonWriter&);
  void (*read)(Doc&, JsonValueReader&);
  // Null for a key always written; otherwise the key is written only when this answers true.
  bool (*present)(const View&) = nullptr;
};

namespace detail {
template <class C, class T>
C memberClass(T C::*);
template <class C, class T>
T memberType(T C::*);
}  // namespace detail

// The key of a data member, written and read by the member type's codec. `Doc` is the document when the
// member belongs to one of its bases.
template <auto Member, class Doc = decltype(detail::memberClass(Member))>
constexpr auto memberField(std::string_view key) {
  using T = decltype(detail::memberType(Member));
  return DocumentField<Doc>{
      key, [](const Doc& doc, common::JsonWriter& w) { JsonCodec<T>::write(w, doc.*Member); },
      [](Doc& doc, JsonValueReader& r) { doc.*Member = JsonCodec<T>::read(r); }};
}

// The key of an optional member, left out of the text while the member holds no value.
template <auto Member>
constexpr auto presentMemberField(std::string_view key) {
  auto field = memberField<Member>(key);
  using Doc = decltype(detail::memberClass(Member));
  field.present = [](const Doc& doc) { return (doc.*Member).has_value(); };
  return field;
}

// The same, written but never read.
template <auto Member>
constexpr auto writtenOnlyField(std::string_view key) {
  auto field = memberField<Member>(key);
  field.read = nullptr;
  return field;
}

template <class Doc, class View>
void writeFields(common::JsonWriter& w, const std::type_identity_t<View>& view,
                 std::span<const DocumentField<Doc, View>> fields) {
  w.beginObject();
  for (const auto& field : fields) {
    if (field.present != nullptr && !field.present(view)) continue;
    w.key(field.key);
    field.write(view, w);
  }
  w.endObject();
}

template <class Doc, class View>
void readFields(JsonValueReader& r, std::type_identity_t<Doc>& doc, std::span<const DocumentField<Doc, View>> fields) {
  size_t expected = 0;  // texts we wrote carry the keys in table order
  const bool present = r.readObject([&](std::string_view key, JsonValueReader& value) {
    const DocumentField<Doc, View>* found = nullptr;
    if (expected < fields.size() && fields[expected].key == key) {
      found = &fields[expected];
    } else {
      for (const auto& field : fields) {
        if (field.key == key) {
          found = &field;
          break;
        }
      }
    }
    if (found == nullptr) return;
    expected = static_cast<size_t>(found - fields.data()) + 1;
    if (found->read != nullptr) found->read(doc, value);
  });
  if (!present) r.fail("expected an object, found null");
}

// Reads a whole text holding one value of a codec's type (a document, or a list of documents).
template <class T>
T readJsonValue(std::string_view text) {
  std::optional<T> out;
  readJsonText(text, [&](JsonValueReader& root) { out.emplace(JsonCodec<T>::read(root)); });
  return std::move(*out);
}

template <class T>
std::string writeJsonValue(const T& value, size_t reserveBytes = 256) {
  common::JsonWriter w(reserveBytes);
  JsonCodec<T>::write(w, value);
  return w.release();
}

// The JSON functions of a document from its table of keys, `Doc::fields()` (a private static member that
// befriends this class): writeJson writes every key in table order, readJson starts from a fresh
// document and takes the members of a text, toJson and fromJson do the same with a whole text.
template <class Doc>
class JsonDocument {
 public:
  void writeJson(common::JsonWriter& writer) const { writeFields(writer, static_cast<const Doc&>(*this), Doc::fields()); }
  std::string toJson() const { return writeJsonValue(static_cast<const Doc&>(*this)); }
  static Doc readJson(JsonValueReader& reader) {
    Doc doc;
    readFields(reader, doc, Doc::fields());
    return doc;
  }
  static Doc fromJson(std::string_view text) { return readJsonValue<Doc>(text); }
};

// A list of documents as one JSON array (the candle file, the API's lists).
template <class Doc>
std::string listToJson(const std::vector<Doc>& list, size_t reserveBytes = 256) {
  return writeJsonValue(list, reserveBytes);
}

template <class Doc>
std::vector<Doc> listFromJson(std::string_view text) {
  return readJsonValue<std::vector<Doc>>(text);
}

}  // namespace marovex::web
