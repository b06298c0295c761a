#pragma once
// Small text helpers shared across folders. Stateless.

#include <string>
#include <string_view>

namespace marovex::common {

// '0' to '9' only, whatever the locale.
constexpr bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Equal when compared letter by letter with ASCII case ignored.
bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;

// `text` without the blanks JSON allows around a token (space, tab, CR, LF) at either end.
std::string_view trimJsonWhitespace(std::string_view text) noexcept;

// `text` as a regular expression that matches exactly that text.
std::string escapeRegex(std::string_view text);

}  // namespace marovex::common
