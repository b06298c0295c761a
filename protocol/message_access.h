#pragma once
// Checked access to the generated protocol messages where the generated code itself would abort or
// read out of bounds: list elements by index, map values by key, and enumeration values by number.
// Enumeration fields keep whatever number a bot sent; such a number has no declared value, reads
// by the name "UNRECOGNIZED", and asking it for its number fails. All functions are stateless and
// thread-safe.

#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <google/protobuf/generated_enum_reflection.h>
#include <google/protobuf/map.h>

namespace marovex::protocol {

// The marker name of an enumeration number that the schema does not declare.
inline constexpr const char* UNRECOGNIZED = "UNRECOGNIZED";

inline constexpr const char* UNKNOWN_ENUM_VALUE_MESSAGE =
    "Can't get the number of an unknown enum value.";

// Element `index` of a repeated field (RepeatedField or RepeatedPtrField); std::out_of_range
// naming the index and the length when the index is outside the list.
template <class List, std::integral Index>
decltype(auto) elementAt(const List& list, Index index) {
  const auto size = static_cast<std::int64_t>(list.size());
  const auto position = static_cast<std::int64_t>(index);
  if (position < 0 || position >= size) {
    throw std::out_of_range(fmt::format("Index {} out of range for length {}", position, size));
  }
  return list.Get(static_cast<int>(position));
}

// The value under `key`; std::invalid_argument when the map holds no such key.
template <class Key, class Value>
const Value& valueOrThrow(const google::protobuf::Map<Key, Value>& map, const Key& key) {
  const auto found = map.find(key);
  if (found == map.end()) {
    throw std::invalid_argument(fmt::format("No entry for key {}", key));
  }
  return found->second;
}

// The declared value with that number, or none.
template <class Enum>
std::optional<Enum> enumForNumber(int number) {
  if (google::protobuf::GetEnumDescriptor<Enum>()->FindValueByNumber(number) == nullptr) {
    return std::nullopt;
  }
  return static_cast<Enum>(number);
}

// The declared value with that number; std::invalid_argument when there is none, so an undeclared
// number is refused before it is set on a request.
template <class Enum>
Enum requireEnumForNumber(int number) {
  const auto value = enumForNumber<Enum>(number);
  if (!value) {
    throw std::invalid_argument(fmt::format(
        "{} has no value numbered {}", google::protobuf::GetEnumDescriptor<Enum>()->name(), number));
  }
  return *value;
}

template <class Enum>
bool isDeclared(Enum value) {
  return enumForNumber<Enum>(static_cast<int>(value)).has_value();
}

// The number of a declared value; std::invalid_argument with "Can't get the number of an unknown
// enum value." for a number the schema does not declare (a bot's plot style 7, say).
template <class Enum>
int knownEnumNumber(Enum value) {
  if (!isDeclared(value)) {
    throw std::invalid_argument(UNKNOWN_ENUM_VALUE_MESSAGE);
  }
  return static_cast<int>(value);
}

// The declared name ("FILLED"), or "UNRECOGNIZED".
template <class Enum>
std::string enumName(Enum value) {
  const auto* found =
      google::protobuf::GetEnumDescriptor<Enum>()->FindValueByNumber(static_cast<int>(value));
  return found == nullptr ? std::string(UNRECOGNIZED) : found->name();
}

}  // namespace marovex::protocol
