#pragma once
// An exact decimal: a signed integer coefficient of any size and a 32-bit scale; value = coefficient x
// 10^-scale (2.50 is coefficient 250, scale 2; 1E+3 is coefficient 1, scale -3). Coefficients that fit 64
// bits (every exchange price and volume) live inline with no allocation; larger ones fall back to a shared,
// immutable GMP integer. Sums, differences, comparisons and texts of inline values allocate nothing unless
// the result itself needs more than 64 bits (their intermediates are carried in 128 bits). Immutable value;
// cheap to copy; safe to share between threads.

#include <bit>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace marovex::market {

// Text that is not a decimal number (the message may be empty, as the "NaN" rule requires).
class NumberFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

namespace detail {
struct BigCoefficient;
struct DecimalOps;
void retain(BigCoefficient* big) noexcept;
void release(BigCoefficient* big) noexcept;

// Decimal digits of a magnitude, 1 for zero. Inline: every exchange price asks for it.
inline int32_t digitCount(uint64_t magnitude) noexcept {
  static constexpr uint64_t kBounds[20] = {1ULL,
                                           10ULL,
                                           100ULL,
                                           1000ULL,
                                           10000ULL,
                                           100000ULL,
                                           1000000ULL,
                                           10000000ULL,
                                           100000000ULL,
                                           1000000000ULL,
                                           10000000000ULL,
                                           100000000000ULL,
                                           1000000000000ULL,
                                           10000000000000ULL,
                                           100000000000000ULL,
                                           1000000000000000ULL,
                                           10000000000000000ULL,
                                           100000000000000000ULL,
                                           1000000000000000000ULL,
                                           10000000000000000000ULL};
  // log10 estimate from the bit width (1233/4096 ~ log10(2)), corrected by one table look-up.
  const int bits = 64 - std::countl_zero(magnitude | 1);
  const int estimate = (bits * 1233) >> 12;
  return magnitude == 0 ? 1 : estimate + (magnitude >= kBounds[estimate] ? 1 : 0);
}
}  // namespace detail

class Decimal {
 public:
  Decimal() noexcept : small_(0) {}  // 0 (scale 0)
  Decimal(const Decimal& o) noexcept : small_(o.small_), scale_(o.scale_), isBig_(o.isBig_) {
    if (isBig_) detail::retain(big_);
  }
  Decimal(Decimal&& o) noexcept : small_(o.small_), scale_(o.scale_), isBig_(o.isBig_) { o.isBig_ = false; }
  Decimal& operator=(const Decimal& o) noexcept;
  Decimal& operator=(Decimal&& o) noexcept;
  ~Decimal() {
    if (isBig_) detail::release(big_);
  }

  static Decimal of(int64_t coefficient, int32_t scale) noexcept;
  static Decimal fromInt64(int64_t value) noexcept { return of(value, 0); }
  // Optional sign, digits with at most one point (at least one digit), optional exponent "e"/"E" with
  // optional sign and digits. Anything else (blanks, "Infinity", "NaN", grouping) throws NumberFormatError.
  static Decimal parse(std::string_view text);
  // The decimal of the double's shortest round-trip text (0.0 is coefficient 0 scale 1; 0.1 is exactly
  // 0.1). Not-a-number and infinities throw NumberFormatError.
  static Decimal fromDouble(double value);

  int32_t scale() const noexcept { return scale_; }
  // Digit count of the coefficient's magnitude, 1 for zero.
  int32_t precision() const noexcept {
    if (isBig_) return bigPrecision();
    return detail::digitCount(small_ < 0 ? ~static_cast<uint64_t>(small_) + 1 : static_cast<uint64_t>(small_));
  }
  int signum() const noexcept;
  bool isZero() const noexcept { return signum() == 0; }
  std::optional<int64_t> smallCoefficient() const noexcept;  // when the coefficient fits 64 bits
  std::string unscaledText() const;                          // the coefficient in decimal, sign first

  Decimal add(const Decimal& other) const;          // exact, scale = the larger of the two
  Decimal subtract(const Decimal& other) const;     // exact, scale = the larger of the two
  // add(other).roundToPrecision(digits) without building the exact sum when the operands lie far apart.
  Decimal addRounded(const Decimal& other, int32_t digits) const;
  // subtract(other).roundToPrecision(digits), as addRounded.
  Decimal subtractRounded(const Decimal& other, int32_t digits) const;
  Decimal negate() const;
  // Half-up (tie away from zero) to at most `digits` significant digits; scale falls by the digits dropped
  // (one more when the rounding carries into a new leading digit). digits >= 1.
  Decimal roundToPrecision(int32_t digits) const;
  Decimal stripTrailingZeros() const;  // zero becomes coefficient 0 scale 0
  // Exact when no digit is lost; otherwise rounds half-up at the new scale.
  Decimal setScaleHalfUp(int32_t newScale) const;

  int compareTo(const Decimal& other) const noexcept;  // by value: -1, 0, +1 (1.0 vs 1.00 gives 0)
  // Representation equality: same coefficient and same scale (1.0 != 1.00).
  bool sameRepresentation(const Decimal& other) const noexcept;
  int32_t hashCode() const noexcept;  // from coefficient and scale

  double doubleValue() const noexcept;  // nearest double, ties to even; beyond range an infinity
  std::string toString() const;         // scientific-string form: "2.50", "1E+2", "1.2E-7", "0.00012"
  void appendTo(std::string& out) const;  // the same text appended; no allocation beyond `out`'s own growth
  std::string toPlainString() const;    // no exponent: "100", "0.00000012"

 private:
  friend class Num;
  friend struct detail::DecimalOps;
  int32_t bigPrecision() const noexcept;
  // The text of an inline coefficient, written to `out` (kSmallTextSize bytes); answers its length.
  static constexpr size_t kSmallTextSize = 48;
  size_t smallText(char* out) const noexcept;
  union {
    int64_t small_;
    detail::BigCoefficient* big_;
  };
  int32_t scale_ = 0;
  bool isBig_ = false;
};

}  // namespace marovex::market
