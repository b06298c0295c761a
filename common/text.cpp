/*
 * Compares text without regard to ASCII case and escapes text for use in a regular expression.
 */
#include "common/text.h"

#include <algorithm>

namespace marovex::common {

namespace {

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  // Sizes are compared first, as std::equal reads b for the full length of a.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string escapeRegex(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // "a.b" becomes "a\.b".
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace marovex::common
