#pragma once
// The one place where numbers become text and text becomes numbers. Stored files, JSON answers, cache keys,
// logs and peers depend on these exact texts, so nothing else may format a double.
// Locale-independent; thread-safe.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/text.h"

namespace marovex::common {

// Shortest text that reads back as the same double, in the JVM's layout: plain for 1e-3 <= |x| < 1e7 with at
// least one fraction digit ("1000.0", "0.001", "123.456"), otherwise one digit, ".", at least one more digit,
// "E" and the exponent signed only when negative ("2.0E-4", "1.0E7"); "NaN", "Infinity", "-Infinity",
// "0.0", "-0.0".
std::string shortestText(double value);
void appendShortestText(std::string& out, double value);

// The shortest decimal digits of a double: digits (no leading/trailing zeros, "0" for zero) and the decimal
// exponent such that value = 0.d1d2d3... x 10^exponent10, with the sign apart. Finite values only.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int32_t exponent10 = 0;
};
ShortestDigits shortestDigits(double finiteValue);

// Fixed-point text with `fractionDigits` digits after the point (0..340): the shortest decimal of the value
// rounded half away from zero at that digit; "-" kept for a negative value even when only zeros remain
// (-0.001 -> "-0.00"); "NaN", "Infinity", "-Infinity". fixedText(1.005, 2) == "1.01", fixedText(2.5, 0) == "3".
std::string fixedText(double value, int fractionDigits);
// The "%f" text (six fraction digits, same rounding).
inline std::string percentFText(double value) { return fixedText(value, 6); }

// Strict parsing of a whole text (no blanks, no "+" sign unless said, no trailing characters).
// parseDouble accepts decimal and exponent forms, "NaN", "Infinity", "-Infinity"; a value beyond the double
// range gives an infinity of its sign and one below the smallest subnormal a zero of its sign (never unset).
class NumberTextError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
std::optional<double> tryParseDouble(std::string_view text) noexcept;
std::optional<int64_t> tryParseInt64(std::string_view text) noexcept;  // optional leading "-" or "+"
std::optional<int32_t> tryParseInt32(std::string_view text) noexcept;
double parseDouble(std::string_view text);  // throws NumberTextError naming the text
int64_t parseInt64(std::string_view text);
int32_t parseInt32(std::string_view text);

// The JSON number grammar -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, whole text. `integral` (when
// given) tells whether it has neither fraction nor exponent. Inline: the readers test every number they meet.
constexpr bool isJsonNumber(std::string_view t, bool* integral = nullptr) noexcept {
  size_t i = 0;
  const size_t n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n || !isAsciiDigit(t[i])) return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < n && isAsciiDigit(t[i])) ++i;
  }
  bool whole = true;
  if (i < n && t[i] == '.') {
    whole = false;
    ++i;
    if (i >= n || !isAsciiDigit(t[i])) return false;
    while (i < n && isAsciiDigit(t[i])) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    whole = false;
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= n || !isAsciiDigit(t[i])) return false;
    while (i < n && isAsciiDigit(t[i])) ++i;
  }
  if (integral != nullptr) *integral = whole;
  return i == n;
}
// A JSON number token as the nearest double (beyond the range: an infinity or a zero of its sign), or absent
// when the text is not a JSON number.
std::optional<double> tryParseJsonNumber(std::string_view text) noexcept;

}  // namespace marovex::common
