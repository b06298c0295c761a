#pragma once
// The tree the JSON reader makes of an answer. Numbers keep what the text said: an integer is held in 32
// bits when it fits, else in 64 bits, else as an unbounded integer; a number with a fraction or exponent
// is an exact decimal with the scale written (1.50 has scale 2). Objects keep their members in text
// order; a key written twice keeps its first place and the last value. Immutable once read; safe to read
// from many threads.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "market/num/decimal.h"

namespace marovex::market {

class JsonValue;
class JsonObject;
using JsonArray = std::vector<JsonValue>;

class JsonValue {
 public:
  enum class Kind : uint8_t { Null, Boolean, Text, Int32, Int64, BigInteger, Decimal, Array, Object };

  JsonValue() noexcept = default;  // null
  static JsonValue boolean(bool value);
  static JsonValue text(std::string value);
  static JsonValue integer(int64_t value);  // Int32 when it fits, else Int64
  static JsonValue bigInteger(Decimal value);
  static JsonValue decimal(Decimal value);
  static JsonValue array(JsonArray value);
  static JsonValue object(JsonObject value);

  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  Kind kind() const noexcept { return kind_; }
  bool isNull() const noexcept { return kind_ == Kind::Null; }
  bool isInteger() const noexcept { return kind_ == Kind::Int32 || kind_ == Kind::Int64; }

  // Each accessor requires the matching kind.
  bool asBoolean() const noexcept { return integer_ != 0; }
  int64_t asInteger() const noexcept { return integer_; }                      // Int32, Int64
  const std::string& asText() const { return std::get<std::string>(payload_); }  // Text
  const Decimal& asDecimal() const { return std::get<Decimal>(payload_); }       // BigInteger, Decimal
  const JsonArray& asArray() const { return *std::get<std::unique_ptr<JsonArray>>(payload_); }
  const JsonObject& asObject() const { return *std::get<std::unique_ptr<JsonObject>>(payload_); }

  // Compact JSON text of the value.
  std::string toJson() const;

  // "null", "a boolean", "a text", "an integer", "a 64-bit integer", "a big integer", "a decimal", ...
  static const char* describe(Kind kind) noexcept;

 private:
  Kind kind_ = Kind::Null;
  int64_t integer_ = 0;
  std::variant<std::monostate, std::string, Decimal, std::unique_ptr<JsonArray>, std::unique_ptr<JsonObject>>
      payload_;
};

class JsonObject {
 public:
  using Member = std::pair<std::string, JsonValue>;

  const JsonValue* find(std::string_view key) const noexcept;
  const std::vector<Member>& members() const noexcept { return members_; }
  size_t size() const noexcept { return members_.size(); }

  // Building: add members, then seal once (merges repeated keys and indexes large objects).
  void add(std::string key, JsonValue value) { members_.emplace_back(std::move(key), std::move(value)); }
  void seal();

 private:
  static constexpr size_t kIndexFrom = 16;
  std::vector<Member> members_;
  std::vector<uint32_t> sortedIndex_;  // member positions sorted by key, for large objects
};

// The reader's failures.
class JsonSyntaxError : public std::invalid_argument {  // the text is not JSON
 public:
  using std::invalid_argument::invalid_argument;
};

// Reads a whole JSON text (any top-level value). Throws JsonSyntaxError.
JsonValue readJson(std::string_view text);

}  // namespace marovex::market
