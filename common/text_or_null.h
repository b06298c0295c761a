#pragma once
// An absent text as log lines and identifiers write it: "null".

#include <optional>
#include <string>

namespace marovex::common {

inline const std::string& textOrNull(const std::optional<std::string>& text) {
  static const std::string kNull = "null";
  return text ? *text : kNull;
}

}  // namespace marovex::common
