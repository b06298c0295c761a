/*
 * Gives typed access to a JSON answer by field name or array index, and reports missing fields and
 * wrong kinds as BinanceApiException. parseFromString makes the root wrapper, and nested wrappers
 * come from getJsonArray and the forEach methods. They all share ownership of the one parsed tree
 * through shared_ptr aliasing, so a nested wrapper stays valid after its parent is gone. Kinds are
 * matched strictly, with getString and getBigDecimal the ones that convert.
 */
#include "market/exchange-client/json_wrapper.h"

#include <stdexcept>

#include "market/exchange-client/binance_api_exception.h"

namespace marovex::market {

namespace {

using Kind = JsonValue::Kind;

// Beyond this many zeros a plain decimal would be a memory bomb, not a price.
constexpr int32_t kMaxPlainZeros = 10000;

[[noreturn]] void fail(const std::string& message) {
  throw BinanceApiException(BinanceApiException::RUNTIME_ERROR, message);
}

// Same exception without an error type; the text and decimal accessors of arrays report through
// it.
[[noreturn]] void failUntyped(const std::string& message) { throw BinanceApiException(std::nullopt, message); }

bool isBlank(std::string_view text) {
  // An empty text also finds nothing, so it counts as blank.
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Why a value was refused: "null", or its kind against the kind wanted.
std::string refusal(const JsonValue& value, const char* wanted) {
  if (value.isNull()) return "null";
  return std::string(JsonValue::describe(value.kind())) + " is not " + wanted;
}

std::string notADecimal(std::string_view text) { return "\"" + std::string(text) + "\" is not a decimal number"; }

}  // namespace

// Brings equal numbers to one form without an exponent: 1.500 becomes 1.5, and 100 is stripped to
// 1E+2 and then set back to 100.
Decimal normalizeDecimal(const Decimal& value) {
  Decimal stripped = value.stripTrailingZeros();
  if (stripped.scale() >= 0) return stripped;
  // A scale of -10000 still passes and -10001 is refused. The test must come before
  // setScaleHalfUp, which would write out all those zeros.
  if (stripped.scale() < -kMaxPlainZeros) throw NumberFormatError("the exponent of " + value.toString() + " is too large");
  // Raising a negative scale to 0 only appends zeros, so nothing is rounded.
  return stripped.setScaleHalfUp(0);
}

JsonWrapper JsonWrapper::parseFromString(std::string_view text) {
  if (isBlank(text)) fail("[Json] Unknown error when parse: " + std::string(text));
  std::shared_ptr<JsonValue> root;
  try {
    root = std::make_shared<JsonValue>(readJson(text));
  } catch (const JsonSyntaxError&) {
    fail("[Json] Fail to parse json: " + std::string(text));
  } catch (const std::exception& e) {
    fail(std::string("[Json] ") + e.what());
  }
  switch (root->kind()) {
    case Kind::Object:
      break;
    case Kind::Array: {
      // A top-level array is placed under the key data, so callers always start from an object. A
      // single member has nothing to merge or index, so seal is not needed.
      JsonObject wrapped;
      wrapped.add("data", std::move(*root));
      root = std::make_shared<JsonValue>(JsonValue::object(std::move(wrapped)));
      break;
    }
    case Kind::Null:
      fail("[Json] Unknown error when parse: " + std::string(text));
    default:
      fail(std::string("[Json] the answer is ") + JsonValue::describe(root->kind()) + ", not an object or array");
  }
  // The pointer refers to the object inside root but shares ownership of root, which keeps the
  // whole tree alive.
  return JsonWrapper(std::shared_ptr<const JsonObject>(root, &root->asObject()));
}

JsonWrapper::JsonWrapper(std::shared_ptr<const JsonObject> json) : json_(std::move(json)) {}

// A missing field throws, while a field that is present with null is returned, leaving each getter
// to decide what null means.
const JsonValue& JsonWrapper::checkMandatoryField(std::string_view name) const {
  const JsonValue* value = json_->find(name);
  if (value == nullptr) fail("[Json] Get json item field: " + std::string(name) + " does not exist");
  return *value;
}

// True also for a field whose value is null.
bool JsonWrapper::containKey(std::string_view name) const { return json_->find(name) != nullptr; }

// Null gives an empty optional. Numbers keep the form they were read in, without the normalising
// of getBigDecimal, and arrays or objects come back as compact JSON.
std::optional<std::string> JsonWrapper::getString(std::string_view name) const {
  const JsonValue& value = checkMandatoryField(name);
  switch (value.kind()) {
    case Kind::Null:
      return std::nullopt;
    case Kind::Text:
      return value.asText();
    case Kind::Boolean:
      return value.asBoolean() ? "true" : "false";
    case Kind::Int32:
    case Kind::Int64:
      return std::to_string(value.asInteger());
    case Kind::BigInteger:
    case Kind::Decimal:
      return value.asDecimal().toString();
    case Kind::Array:
    case Kind::Object:
      return value.toJson();
  }
  return std::nullopt;
}

std::optional<std::string> JsonWrapper::getStringOrDefault(std::string_view name,
                                                           std::optional<std::string> def) const {
  // The default stands in for a missing field only; a null field gives an empty optional instead.
  if (!containKey(name)) return def;
  return getString(name);
}

bool JsonWrapper::getBoolean(std::string_view name) const {
  const JsonValue& value = checkMandatoryField(name);
  if (value.kind() != Kind::Boolean) {
    fail("[Json] Get boolean error: " + std::string(name) + " " + refusal(value, "a boolean"));
  }
  return value.asBoolean();
}

int32_t JsonWrapper::getInteger(std::string_view name) const {
  const JsonValue& value = checkMandatoryField(name);
  // Nothing is converted: the text "5", the decimal 5.0 and 3000000000 are all refused. That also
  // means the cast below cannot lose bits.
  if (value.kind() != Kind::Int32) {
    fail("[Json] Get integer error: " + std::string(name) + " " + refusal(value, "a 32-bit integer"));
  }
  return static_cast<int32_t>(value.asInteger());
}

int64_t JsonWrapper::getLong(std::string_view name) const {
  const JsonValue& value = checkMandatoryField(name);
  // Both integer widths are accepted, since the reader picks the narrower one by value.
  if (!value.isInteger()) {
    fail("[Json] Get long error: " + std::string(name) + " " + refusal(value, "a 64-bit integer"));
  }
  return value.asInteger();
}

Decimal JsonWrapper::getBigDecimal(std::string_view name) const {
  const JsonValue& value = checkMandatoryField(name);
  const std::string prefix = "[Json] Get decimal error: " + std::string(name) + " ";
  try {
    switch (value.kind()) {
      case Kind::Decimal:
      case Kind::BigInteger:
        return normalizeDecimal(value.asDecimal());
      case Kind::Int32:
      case Kind::Int64:
        return Decimal::fromInt64(value.asInteger());
      case Kind::Text:
        // An inner handler gives texts their own message. The text "1E+20000" is reported as not a
        // decimal number, while the same number without quotes reaches the outer handler and names
        // the exponent.
        try {
          return normalizeDecimal(Decimal::parse(value.asText()));
        } catch (const NumberFormatError&) {
          fail(prefix + notADecimal(value.asText()));
        }
      default:
        fail(prefix + refusal(value, "a decimal"));
    }
  } catch (const NumberFormatError& e) {
    fail(prefix + e.what());
  } catch (const std::overflow_error& e) {  // a scale beyond 32 bits once normalised
    fail(prefix + e.what());
  } catch (const std::length_error& e) {
    fail(prefix + e.what());
  }
}

JsonWrapperArray JsonWrapper::getJsonArray(std::string_view name) const {
  const JsonValue& value = checkMandatoryField(name);
  if (value.isNull()) fail("[Json] Array: " + std::string(name) + " does not exist");
  if (value.kind() != Kind::Array) fail("[Json] Get array: " + std::string(name) + " error");
  // Shares ownership with this wrapper, so the array may outlive it.
  return JsonWrapperArray(std::shared_ptr<const JsonArray>(json_, &value.asArray()));
}

std::vector<JsonDict> JsonWrapper::convert2DictList() const {
  std::vector<JsonDict> out;
  out.reserve(json_->size());
  // Each member becomes a dictionary of its own with one entry, in text order. The names come from
  // this same object, so the lookup in getString cannot miss.
  for (const auto& member : json_->members()) out.push_back(JsonDict{{member.first, getString(member.first)}});
  return out;
}

JsonWrapperArray::JsonWrapperArray(std::shared_ptr<const JsonArray> array) : array_(std::move(array)) {}

// Returns the element whatever its kind; the callers check that.
const JsonValue& JsonWrapperArray::getObjectAt(int index) const {
  if (!array_ || (index >= 0 && static_cast<size_t>(index) >= array_->size())) {
    fail("[Json] Index is out of bound or array is null");
  }
  // A negative index raises out_of_range, not BinanceApiException. It is kept out of the size
  // comparison above because the cast would turn it into a huge number.
  if (index < 0) {
    throw std::out_of_range("index " + std::to_string(index) + " is negative");
  }
  return (*array_)[static_cast<size_t>(index)];
}

int64_t JsonWrapperArray::getLongAt(int index) const {
  std::string description;
  try {
    const JsonValue& value = getObjectAt(index);
    // Only Int64 passes, so 3000000000 is accepted and 5, held as Int32, is refused. getLong takes
    // both.
    if (value.kind() == Kind::Int64) return value.asInteger();
    description = refusal(value, "a 64-bit integer");
  } catch (const std::exception& e) {
    description = e.what();
  }
  // Thrown outside the try block, so the handler above cannot catch it and wrap the message twice.
  fail("[Json] Cannot get long at index " + std::to_string(index) + " in array: " + description);
}

std::optional<int32_t> JsonWrapperArray::getIntegerAt(int index) const {
  std::string description;
  try {
    const JsonValue& value = getObjectAt(index);
    // A null element is an empty result here, where getLongAt treats it as a failure.
    if (value.isNull()) return std::nullopt;
    if (value.kind() == Kind::Int32) return static_cast<int32_t>(value.asInteger());
    description = refusal(value, "a 32-bit integer");
  } catch (const std::exception& e) {
    description = e.what();
  }
  fail("[Json] Cannot get integer at index " + std::to_string(index) + " in array: " + description);
}

// Returns a pointer into the tree, valid as long as the tree lives, or nullptr for a null element.
// An index failure is raised again without its error type.
const std::string* JsonWrapperArray::textAt(int index) const {
  const JsonValue* value = nullptr;
  try {
    value = &getObjectAt(index);
  } catch (const BinanceApiException& e) {
    failUntyped(e.what());
  } catch (const std::exception& e) {
    // The message of out_of_range has no [Json] mark of its own, so it is added here.
    failUntyped(std::string("[Json] ") + e.what());
  }
  if (value->isNull()) return nullptr;
  if (value->kind() != Kind::Text) {
    failUntyped("[Json] Element " + std::to_string(index) + ": " + refusal(*value, "a text"));
  }
  return &value->asText();
}

std::optional<std::string> JsonWrapperArray::getStringAt(int index) const {
  const std::string* text = textAt(index);
  if (text == nullptr) return std::nullopt;
  return *text;
}

Decimal JsonWrapperArray::getBigDecimalAt(int index) const {
  const std::string* text = textAt(index);
  // A Decimal cannot express absence, so null is a failure here, unlike in getStringAt. Numbers
  // without quotes were already refused by textAt: "1.50" gives 1.5, but a bare 1.5 throws.
  if (text == nullptr) failUntyped("");
  try {
    return normalizeDecimal(Decimal::parse(*text));
  } catch (const NumberFormatError&) {
    failUntyped("[Json] Element " + std::to_string(index) + ": " + notADecimal(*text));
  } catch (const std::overflow_error& e) {  // a scale beyond 32 bits once normalised
    failUntyped("[Json] Element " + std::to_string(index) + ": " + e.what());
  } catch (const std::length_error& e) {
    failUntyped("[Json] Element " + std::to_string(index) + ": " + e.what());
  }
}

void JsonWrapperArray::forEach(const std::function<void(const JsonWrapper&)>& handler) const {
  if (!array_) return;
  for (const JsonValue& element : *array_) {
    // Elements are checked one at a time, so the handler has already run for those before a bad
    // one. A missing array calls it not at all.
    if (element.kind() != Kind::Object) fail("[Json] Parse array error in forEach");
    handler(JsonWrapper(std::shared_ptr<const JsonObject>(array_, &element.asObject())));
  }
}

void JsonWrapperArray::forEachAsArray(const std::function<void(const JsonWrapperArray&)>& handler) const {
  if (!array_) return;
  for (const JsonValue& element : *array_) {
    if (element.kind() != Kind::Array) fail("[Json] Parse array error in forEachAsArray");
    // The inner wrapper shares ownership of the tree, so a handler may keep it after the loop.
    handler(JsonWrapperArray(std::shared_ptr<const JsonArray>(array_, &element.asArray())));
  }
}

void JsonWrapperArray::forEachAsString(const std::function<void(const std::string&)>& handler) const {
  if (!array_) return;
  for (const JsonValue& element : *array_) {
    if (element.kind() != Kind::Text) fail("[Json] Parse array error in forEachAsString");
    // The handler gets a reference into the tree and must copy the text to keep it longer.
    handler(element.asText());
  }
}

std::vector<std::string> JsonWrapperArray::convert2StringList() const {
  std::vector<std::string> out;
  out.reserve(size());
  // One element that is not a text makes the whole call throw, so no partial list is returned.
  forEachAsString([&](const std::string& text) { out.push_back(text); });
  return out;
}

}  // namespace marovex::market
