#pragma once
// Small text helpers shared across folders. Stateless.

#include <string>
#include <string_view>

namespace marovex::common {

// '0' to '9' only, whatever the locale.
constexpr bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Equal when compared letter by letter with ASCII case ignored.
bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;

// `text` without the blanks JSON allows around a token (space, tab, CR, LF) at either end. Inline: the
// readers call it for every number they meet.
constexpr bool isJsonWhitespace(char c) noexcept {
  return c <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');  // one test for any printable character
}
constexpr std::string_view trimJsonWhitespace(std::string_view text) noexcept {
  while (!text.empty() && isJsonWhitespace(text.back())) text.remove_suffix(1);
  while (!text.empty() && isJsonWhitespace(text.front())) text.remove_prefix(1);
  return text;
}

// `text` without spaces and ASCII control characters (every byte up to ' ') at either end: the blanks that
// are ignored around a decimal number read from a request or a peer's answer.
constexpr std::string_view trimSpaceAndControls(std::string_view text) noexcept {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// `text` as a regular expression that matches exactly that text.
std::string escapeRegex(std::string_view text);

}  // namespace marovex::common
