#include "common/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "common/text.h"

namespace marovex::common {
namespace {

constexpr int kMaxFractionDigits = 340;

void appendZeros(std::string& out, int64_t count) {
  if (count > 0) out.append(static_cast<size_t>(count), '0');
}

constexpr double kExactPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Prices mostly have a few decimals: find the fewest fraction digits k for which the nearest integer c to
// magnitude x 10^k reads back (c / 10^k, both exact, is one correctly rounded division, as a parse is).
// Only while 10^k stays well above the spacing of doubles around the value, so that at most one such c
// exists and the rounded product finds it; that c is then the shortest round-trip decimal. Returns 0 when
// the caller must take the general route.
int fewDigitsInto(double magnitude, char* buffer, int32_t& exponent10) noexcept {
  const double ulp = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) + 1) - magnitude;
  constexpr double kTwo52 = 4503599627370496.0;  // adding and taking away rounds to an integer
  for (int k = 0; k < 16 && kExactPow10[k] * ulp <= 0.125; ++k) {
    const double product = magnitude * kExactPow10[k];
    if (product >= kTwo52) return 0;
    const double nearest = (product + kTwo52) - kTwo52;
    if (nearest != 0.0 && nearest / kExactPow10[k] == magnitude) {
      auto end = std::to_chars(buffer, buffer + 20, static_cast<uint64_t>(nearest)).ptr;
      int count = static_cast<int>(end - buffer);
      exponent10 = count - k;
      while (count > 1 && buffer[count - 1] == '0') --count;
      return count;
    }
  }
  return 0;
}

// Digits and exponent of the shortest round-trip form; `buffer` receives the digits without the point.
// Returns the digit count; value = 0.d1d2... x 10^exponent10.
int shortestDigitsInto(double magnitude, char* buffer, int32_t& exponent10) noexcept {
  if (magnitude >= 1e-3 && magnitude < 1e7) {
    if (const int count = fewDigitsInto(magnitude, buffer, exponent10)) return count;
  }
  char text[32];
  auto result = std::to_chars(text, text + sizeof(text), magnitude, std::chars_format::scientific);
  // Layout: d[.ddd]e(+|-)xx
  const char* p = text;
  int count = 0;
  buffer[count++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') buffer[count++] = *p++;
  }
  ++p;  // 'e'
  int exponent = 0;
  std::from_chars(*p == '+' ? p + 1 : p, result.ptr, exponent);
  while (count > 1 && buffer[count - 1] == '0') --count;
  exponent10 = exponent + 1;
  if (count == 1 && magnitude < std::numeric_limits<double>::min()) {
    // The text always shows two digits; when a second digit brings it closer to the exact value and it
    // still reads back the same (only subnormals are coarse enough: 4.9E-324), keep it.
    auto two = std::to_chars(text, text + sizeof(text), magnitude, std::chars_format::scientific, 1);
    double back = 0.0;
    std::from_chars(text, two.ptr, back);
    if (back == magnitude && text[2] != '0') {
      buffer[0] = text[0];
      buffer[1] = text[2];
      count = 2;
      std::from_chars(text[4] == '+' ? text + 5 : text + 4, two.ptr, exponent);
      exponent10 = exponent + 1;
    }
  }
  return count;
}

// Saturating decimal exponent of the first non-zero digit of a syntactically valid number text, used to
// tell an overflow from an underflow when the value lies beyond the double range.
bool beyondDoubleMeansOverflow(std::string_view text) noexcept {
  size_t i = (text[0] == '-') ? 1 : 0;
  int64_t position = 0;  // decimal exponent of the first significant digit, before the exponent part
  bool seenPoint = false, seenSignificant = false;
  int64_t integerDigits = 0, leadingFractionZeros = 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    char c = text[i];
    if (c == '.') {
      seenPoint = true;
      continue;
    }
    if (!seenSignificant && c != '0') seenSignificant = true;
    if (!seenPoint) {
      if (seenSignificant) ++integerDigits;
    } else if (!seenSignificant) {
      ++leadingFractionZeros;
    }
  }
  position = integerDigits > 0 ? integerDigits : -leadingFractionZeros;
  int64_t exponent = 0;
  if (i < text.size()) {
    ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    for (; i < text.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return position + exponent > 0;
}

// Optional "-" (and "+" when allowed), digits with at most one point (at least one digit), optional
// exponent with optional sign and at least one digit.
bool isDecimalSyntax(std::string_view text) noexcept {
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (isAsciiDigit(c)) {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i == text.size()) return true;
  if (text[i] != 'e' && text[i] != 'E') return false;
  ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (!isAsciiDigit(text[i])) return false;
  }
  return true;
}

template <typename Int>
std::optional<Int> parseInteger(std::string_view text) noexcept {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  Int value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

[[noreturn]] void throwNotANumber(std::string_view text, const char* what) {
  throw NumberTextError("Not " + std::string(what) + ": \"" + std::string(text) + "\"");
}

}  // namespace

ShortestDigits shortestDigits(double finiteValue) {
  ShortestDigits result;
  result.negative = std::signbit(finiteValue);
  double magnitude = std::fabs(finiteValue);
  if (magnitude == 0.0) {
    result.digits.push_back('0');  // not `= "0"`: g++ 12 -O3 warns falsely (-Wrestrict) on that assignment
    result.exponent10 = 0;
    return result;
  }
  char buffer[32];
  int count = shortestDigitsInto(magnitude, buffer, result.exponent10);
  result.digits.assign(buffer, static_cast<size_t>(count));
  return result;
}

void appendShortestText(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  if (std::signbit(value)) out += '-';
  double magnitude = std::fabs(value);
  if (magnitude == 0.0) {
    out += "0.0";
    return;
  }
  char digits[32];
  int32_t exponent10 = 0;
  const int count = shortestDigitsInto(magnitude, digits, exponent10);
  if (magnitude >= 1e-3 && magnitude < 1e7) {
    if (exponent10 <= 0) {
      out += "0.";
      appendZeros(out, -exponent10);
      out.append(digits, static_cast<size_t>(count));
    } else if (exponent10 >= count) {
      out.append(digits, static_cast<size_t>(count));
      appendZeros(out, exponent10 - count);
      out += ".0";
    } else {
      out.append(digits, static_cast<size_t>(exponent10));
      out += '.';
      out.append(digits + exponent10, static_cast<size_t>(count - exponent10));
    }
    return;
  }
  out += digits[0];
  out += '.';
  if (count > 1) {
    out.append(digits + 1, static_cast<size_t>(count - 1));
  } else {
    out += '0';
  }
  out += 'E';
  char exponentText[8];
  auto end = std::to_chars(exponentText, exponentText + sizeof(exponentText), exponent10 - 1).ptr;
  out.append(exponentText, end);
}

std::string shortestText(double value) {
  std::string out;
  appendShortestText(out, value);
  return out;
}

std::string fixedText(double value, int fractionDigits) {
  if (fractionDigits < 0 || fractionDigits > kMaxFractionDigits) {
    throw std::invalid_argument("Fraction digits out of range: " + std::to_string(fractionDigits));
  }
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";

  std::string out;
  if (std::signbit(value)) out += '-';
  double magnitude = std::fabs(value);
  // Kept digits: the shortest digits up to the last fraction place, as one digit string.
  std::string kept;
  int32_t exponent10 = 0;  // the kept digits read as 0.kept x 10^exponent10
  if (magnitude != 0.0) {
    char digits[32];
    const int count = shortestDigitsInto(magnitude, digits, exponent10);
    const int64_t keep = static_cast<int64_t>(exponent10) + fractionDigits;
    if (keep >= count) {
      kept.assign(digits, static_cast<size_t>(count));
    } else if (keep >= 0) {
      kept.assign(digits, static_cast<size_t>(keep));
      if (digits[keep] >= '5') {
        // Half away from zero: add one at the last kept place.
        size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) {
          kept.insert(kept.begin(), '1');
          ++exponent10;
        } else {
          ++kept[i - 1];
        }
      }
    }
    // keep < 0: every digit lies beyond the last place and the first dropped one is a zero.
  }
  // Integer part.
  if (kept.empty() || exponent10 <= 0) {
    out += '0';
  } else {
    const int64_t integerDigits = exponent10;
    const int64_t fromKept = std::min<int64_t>(integerDigits, static_cast<int64_t>(kept.size()));
    out.append(kept, 0, static_cast<size_t>(fromKept));
    appendZeros(out, integerDigits - fromKept);
  }
  if (fractionDigits == 0) return out;
  out += '.';
  // Fraction place f (1-based) holds kept[exponent10 + f - 1] when that index is inside kept.
  for (int f = 1; f <= fractionDigits; ++f) {
    const int64_t index = static_cast<int64_t>(exponent10) + f - 1;
    out += (!kept.empty() && index >= 0 && index < static_cast<int64_t>(kept.size())) ? kept[index] : '0';
  }
  return out;
}

std::optional<double> tryParseDouble(std::string_view text) noexcept {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (!isDecimalSyntax(text)) return std::nullopt;
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    const bool negative = text[0] == '-';
    if (beyondDoubleMeansOverflow(text)) {
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    return negative ? -0.0 : 0.0;
  }
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int64_t> tryParseInt64(std::string_view text) noexcept { return parseInteger<int64_t>(text); }

std::optional<int32_t> tryParseInt32(std::string_view text) noexcept { return parseInteger<int32_t>(text); }

double parseDouble(std::string_view text) {
  auto value = tryParseDouble(text);
  if (!value) throwNotANumber(text, "a number");
  return *value;
}

int64_t parseInt64(std::string_view text) {
  auto value = tryParseInt64(text);
  if (!value) throwNotANumber(text, "a 64-bit integer");
  return *value;
}

int32_t parseInt32(std::string_view text) {
  auto value = tryParseInt32(text);
  if (!value) throwNotANumber(text, "a 32-bit integer");
  return *value;
}

std::optional<double> tryParseJsonNumber(std::string_view text) noexcept {
  if (!isJsonNumber(text)) return std::nullopt;
  return tryParseDouble(text);
}

}  // namespace marovex::common
