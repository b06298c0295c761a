#pragma once
// Read-only views over a parsed exchange answer. A `JsonWrapper` views one object, a `JsonWrapperArray`
// one array; nested views share the parse result (nothing is copied) and keep it alive. Every failure is a
// BinanceApiException whose message begins "[Json] " (a few element getters raise theirs without an error
// type). Decimals handed out are normalised: exact, trailing fraction zeros dropped, scale never below 0.
// Views are immutable and may be read from several threads.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/exchange-client/json_value.h"
#include "market/num/decimal.h"

namespace marovex::market {

class JsonWrapperArray;

// One filter key with its value as text (absent for a JSON null).
using JsonDict = std::map<std::string, std::optional<std::string>>;

class JsonWrapper {
 public:
  // A whole answer: an object, or an array, which is then viewed as the object {"data": array}.
  static JsonWrapper parseFromString(std::string_view text);

  explicit JsonWrapper(std::shared_ptr<const JsonObject> json);

  bool containKey(std::string_view name) const;  // also for a null value
  std::optional<std::string> getString(std::string_view name) const;
  // `def` when the key is missing; a null value still gives absent.
  std::optional<std::string> getStringOrDefault(std::string_view name, std::optional<std::string> def) const;
  bool getBoolean(std::string_view name) const;
  int32_t getInteger(std::string_view name) const;
  int64_t getLong(std::string_view name) const;
  Decimal getBigDecimal(std::string_view name) const;  // a decimal, an integer or a decimal text
  JsonWrapperArray getJsonArray(std::string_view name) const;
  // One single-entry map per key, in the object's order.
  std::vector<JsonDict> convert2DictList() const;

  const JsonObject& json() const noexcept { return *json_; }

 private:
  const JsonValue& checkMandatoryField(std::string_view name) const;
  std::shared_ptr<const JsonObject> json_;
};

class JsonWrapperArray {
 public:
  explicit JsonWrapperArray(std::shared_ptr<const JsonArray> array);

  size_t size() const noexcept { return array_ ? array_->size() : 0; }

  // An integer held in 64 bits, that is, outside the 32-bit range; a smaller one is refused.
  int64_t getLongAt(int index) const;
  std::optional<int32_t> getIntegerAt(int index) const;  // null gives absent
  std::optional<std::string> getStringAt(int index) const;  // a text; null gives absent
  Decimal getBigDecimalAt(int index) const;  // a text holding a decimal number; a number is refused

  void forEach(const std::function<void(const JsonWrapper&)>& handler) const;
  void forEachAsArray(const std::function<void(const JsonWrapperArray&)>& handler) const;
  void forEachAsString(const std::function<void(const std::string&)>& handler) const;
  std::vector<std::string> convert2StringList() const;

 private:
  const JsonValue& getObjectAt(int index) const;
  const std::string* textAt(int index) const;  // getStringAt without the copy
  std::shared_ptr<const JsonArray> array_;
};

// Exact, trailing fraction zeros dropped, no exponent, scale never below 0 (100.00 -> 100, 1E+3 -> 1000).
Decimal normalizeDecimal(const Decimal& value);

}  // namespace marovex::market
