/*
 * Reads JSON text into a JsonValue tree with simdjson's on-demand parser and writes such a tree
 * back as text. readJson handles the top-level value; buildArray, buildObject and build then call
 * each other once per nesting level, copying strings and keys out of the parser's buffers so that
 * the tree stands alone. The on-demand parser only moves forward, so keys and values are consumed
 * in the order they appear. Failures travel as exceptions and are turned into JsonSyntaxError in
 * readJson.
 */
#include "market/exchange-client/json_value.h"

#include <algorithm>

#include <simdjson.h>

#include "common/json_writer.h"
#include "common/number_text.h"
#include "common/text.h"

namespace marovex::market {

namespace od = simdjson::ondemand;

namespace {

// Chooses the narrowest kind that holds the number exactly: 12 becomes Int32, 3000000000 Int64,
// 9223372036854775808 BigInteger, and 1.50 a decimal. The raw token can carry the blanks that
// follow it, so it is trimmed before the check.
JsonValue numberOf(std::string_view token) {
  token = common::trimJsonWhitespace(token);
  bool integral = false;
  if (!common::isJsonNumber(token, &integral)) throw JsonSyntaxError("malformed number " + std::string(token));
  if (!integral) return JsonValue::decimal(Decimal::parse(token));
  if (std::optional<int64_t> value = common::tryParseInt64(token)) return JsonValue::integer(*value);
  return JsonValue::bigInteger(Decimal::parse(token));
}

// Building, reading and freeing the tree recurse once per level; a hostile answer must not exhaust the
// stack. No exchange answer comes close to this depth.
constexpr int kMaxDepth = 1024;

// Declared ahead because the container builders call it and it calls them.
template <typename Value>
JsonValue build(Value&& value, int depth);

// The outermost container is level 1, so 1024 nested containers pass and the next is refused.
// Scalars do not count as a level.
void enter(int depth) {
  if (depth > kMaxDepth) throw JsonSyntaxError("nested deeper than " + std::to_string(kMaxDepth) + " levels");
}

JsonValue buildArray(od::array array, int depth) {
  enter(depth);
  JsonArray out;
  for (auto element : array) out.push_back(build(element.value(), depth + 1));
  return JsonValue::array(std::move(out));
}

JsonValue buildObject(od::object object, int depth) {
  enter(depth);
  JsonObject out;
  for (auto field : object) {
    // The key must be read and copied before the value, since reading the value moves the parser
    // past it.
    std::string key(field.unescaped_key().value());
    out.add(std::move(key), build(field.value(), depth + 1));
  }
  // Sealing has to follow the last add: it merges repeated keys and builds the index that find
  // uses.
  out.seal();
  return JsonValue::object(std::move(out));
}

template <typename Value>
JsonValue build(Value&& value, int depth) {
  switch (value.type().value()) {
    case od::json_type::array:
      return buildArray(value.get_array().value(), depth);
    case od::json_type::object:
      return buildObject(value.get_object().value(), depth);
    case od::json_type::number: {
      std::string_view token = value.raw_json_token();
      return numberOf(token);
    }
    case od::json_type::string:
      return JsonValue::text(std::string(value.get_string().value()));
    case od::json_type::boolean:
      return JsonValue::boolean(value.get_bool().value());
    case od::json_type::null:
      // The type is judged by the first character alone, so the rest of the word still has to be
      // checked.
      if (!value.is_null().value()) throw JsonSyntaxError("malformed null");
      return JsonValue();
  }
  throw JsonSyntaxError("unknown value");
}

void write(common::JsonWriter& writer, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      writer.null();
      break;
    case JsonValue::Kind::Boolean:
      writer.value(value.asBoolean());
      break;
    case JsonValue::Kind::Text:
      writer.value(value.asText());
      break;
    case JsonValue::Kind::Int32:
    case JsonValue::Kind::Int64:
      writer.value(value.asInteger());
      break;
    case JsonValue::Kind::BigInteger:
    case JsonValue::Kind::Decimal:
      // Written from the decimal's own text, not through a floating-point number, so no digits are
      // lost.
      writer.numberText(value.asDecimal().toString());
      break;
    case JsonValue::Kind::Array:
      writer.beginArray();
      for (const JsonValue& element : value.asArray()) write(writer, element);
      writer.endArray();
      break;
    case JsonValue::Kind::Object:
      writer.beginObject();
      for (const auto& [key, member] : value.asObject().members()) {
        writer.key(key);
        write(writer, member);
      }
      writer.endObject();
      break;
  }
}

}  // namespace

JsonValue JsonValue::boolean(bool value) {
  JsonValue v;
  v.kind_ = Kind::Boolean;
  v.integer_ = value ? 1 : 0;
  return v;
}

JsonValue JsonValue::text(std::string value) {
  JsonValue v;
  v.kind_ = Kind::Text;
  v.payload_ = std::move(value);
  return v;
}

JsonValue JsonValue::integer(int64_t value) {
  JsonValue v;
  // The kind follows from the value alone: 2147483647 is Int32 and 2147483648 is Int64. Callers
  // that accept just one of the two depend on this.
  v.kind_ = value >= INT32_MIN && value <= INT32_MAX ? Kind::Int32 : Kind::Int64;
  v.integer_ = value;
  return v;
}

// Takes the caller's word that the value is an integer beyond 64 bits; nothing is checked here.
JsonValue JsonValue::bigInteger(Decimal value) {
  JsonValue v;
  v.kind_ = Kind::BigInteger;
  v.payload_ = std::move(value);
  return v;
}

JsonValue JsonValue::decimal(Decimal value) {
  JsonValue v;
  v.kind_ = Kind::Decimal;
  v.payload_ = std::move(value);
  return v;
}

JsonValue JsonValue::array(JsonArray value) {
  JsonValue v;
  v.kind_ = Kind::Array;
  // Held by pointer because a JsonValue cannot contain itself. Moving the value leaves the array
  // at the same address.
  v.payload_ = std::make_unique<JsonArray>(std::move(value));
  return v;
}

JsonValue JsonValue::object(JsonObject value) {
  JsonValue v;
  v.kind_ = Kind::Object;
  v.payload_ = std::make_unique<JsonObject>(std::move(value));
  return v;
}

// These are defaulted here, where JsonObject is a complete type, because the header declares
// JsonValue before it. A moved-from array or object keeps its kind but has a null pointer, so it
// may only be assigned to or destroyed.
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

std::string JsonValue::toJson() const {
  common::JsonWriter writer;
  write(writer, *this);
  return writer.release();
}

const char* JsonValue::describe(Kind kind) noexcept {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return "a boolean";
    case Kind::Text:
      return "a text";
    case Kind::Int32:
      return "a 32-bit integer";
    case Kind::Int64:
      return "a 64-bit integer";
    case Kind::BigInteger:
      return "an integer beyond 64 bits";
    case Kind::Decimal:
      return "a decimal";
    case Kind::Array:
      return "an array";
    case Kind::Object:
      return "an object";
  }
  return "a value";
}

const JsonValue* JsonObject::find(std::string_view key) const noexcept {
  // No index means a small object or one not yet sealed, and a scan from the front is enough.
  if (sortedIndex_.empty()) {
    for (const Member& member : members_) {
      if (member.first == key) return &member.second;
    }
    return nullptr;
  }
  auto it = std::lower_bound(sortedIndex_.begin(), sortedIndex_.end(), key,
                             [&](uint32_t at, std::string_view k) { return members_[at].first < k; });
  // lower_bound gives the first key not less than the one sought, which may be a different key or
  // the end.
  if (it != sortedIndex_.end() && members_[*it].first == key) return &members_[*it].second;
  return nullptr;
}

// Merges repeated keys, then indexes the object if it is still large. For a=1, b=2, a=3 the third
// member's value moves into the first and the third is dropped, leaving a=3, b=2.
void JsonObject::seal() {
  const size_t n = members_.size();
  if (n < 2) return;
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  auto byKey = [&](uint32_t a, uint32_t b) { return members_[a].first < members_[b].first; };
  bool repeated = false;
  std::vector<bool> dropped;
  auto merge = [&](uint32_t first, uint32_t later) {
    // The marks are allocated at the first repeat, so the usual object without repeats pays
    // nothing for them.
    if (dropped.empty()) dropped.assign(n, false);
    members_[first].second = std::move(members_[later].second);
    dropped[later] = true;
    repeated = true;
  };
  if (n < kIndexFrom) {
    // Below the index size each key is compared with those before it. The scan stops at the first
    // match, so a third copy lands in the same place as the second and its value wins.
    for (uint32_t i = 1; i < n; ++i) {
      for (uint32_t j = 0; j < i; ++j) {
        if ((dropped.empty() || !dropped[j]) && members_[j].first == members_[i].first) {
          merge(j, i);
          break;
        }
      }
    }
  } else {
    // The sort must be stable: equal keys then stay in text order, so the first of a run is the
    // place to keep and the last holds the final value. A key at positions 2, 9 and 14 has 9 and
    // then 14 merged into 2.
    std::stable_sort(order.begin(), order.end(), byKey);
    for (size_t g = 0; g < n;) {
      size_t h = g + 1;
      while (h < n && members_[order[h]].first == members_[order[g]].first) ++h;
      for (size_t k = g + 1; k < h; ++k) merge(order[g], order[k]);
      g = h;
    }
  }
  if (repeated) {
    std::vector<Member> kept;
    kept.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      if (!dropped[i]) kept.push_back(std::move(members_[i]));
    }
    members_ = std::move(kept);
  }
  sortedIndex_.clear();
  // The size is taken after merging: 16 members with one repeat leave 15 and get no index.
  // Positions have shifted by then, so the earlier order cannot be reused.
  if (members_.size() >= kIndexFrom) {
    sortedIndex_.resize(members_.size());
    for (uint32_t i = 0; i < sortedIndex_.size(); ++i) sortedIndex_[i] = i;
    std::sort(sortedIndex_.begin(), sortedIndex_.end(), byKey);
  }
}

namespace {

// The token of a top-level scalar, which must be the whole text but for surrounding blanks.
std::string_view wholeScalar(od::document& doc, std::string_view text) {
  // For the text 1 2 the token is 1, which differs from the whole text and is refused.
  const std::string_view token = common::trimJsonWhitespace(doc.raw_json_token().value());
  if (token != common::trimJsonWhitespace(text)) throw JsonSyntaxError("content after the value");
  return token;
}

}  // namespace

JsonValue readJson(std::string_view text) {
  // One parser per thread lets its buffers be reused between calls while no two threads share one.
  thread_local od::parser parser;
  // simdjson reads a little past the end of its input, so the text is copied with padding. The
  // copy must outlive the document.
  simdjson::padded_string padded(text);
  try {
    od::document doc = parser.iterate(padded);
    JsonValue root;
    switch (doc.type().value()) {
      case od::json_type::array:
        root = buildArray(doc.get_array().value(), 1);
        break;
      case od::json_type::object:
        root = buildObject(doc.get_object().value(), 1);
        break;
      case od::json_type::number:
        return numberOf(wholeScalar(doc, text));
      case od::json_type::string:
        wholeScalar(doc, text);
        return JsonValue::text(std::string(doc.get_string().value()));
      case od::json_type::boolean: {
        const std::string_view token = wholeScalar(doc, text);
        // A token such as falsel is the whole text and still starts like a boolean, so its
        // spelling is compared too.
        if (token != "true" && token != "false") throw JsonSyntaxError("malformed boolean");
        return JsonValue::boolean(token == "true");
      }
      case od::json_type::null:
        if (wholeScalar(doc, text) != "null") throw JsonSyntaxError("malformed null");
        return root;
    }
    // Past the last token the location is out of bounds; anything else is content after the value.
    if (!doc.current_location().error()) throw JsonSyntaxError("content after the value");
    return root;
  } catch (const simdjson::simdjson_error& e) {
    // A JsonSyntaxError thrown above matches none of these handlers and passes through with its
    // own message.
    throw JsonSyntaxError(e.what());
  } catch (const NumberFormatError& e) {
    throw JsonSyntaxError(e.what());
  } catch (const std::length_error& e) {  // a number of more digits than a decimal holds
    throw JsonSyntaxError(e.what());
  } catch (const std::overflow_error& e) {
    throw JsonSyntaxError(e.what());
  }
}

}  // namespace marovex::market
