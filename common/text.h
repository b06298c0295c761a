#pragma once
// Small text helpers shared across folders. Stateless.

#include <string>
#include <string_view>

namespace marovex::common {

// Equal when compared letter by letter with ASCII case ignored.
bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;

// `text` as a regular expression that matches exactly that text.
std::string escapeRegex(std::string_view text);

}  // namespace marovex::common
