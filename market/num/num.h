#pragma once
// The number model of bars. `Num` is a 16-byte immutable value of one of three kinds:
//  - decimal (`DecimalNum`): an exact decimal with its own precision setting (digits, rounding half-up) that
//    governs sums with it on the left and the factory its `function` returns;
//  - double (`DoubleNum`): a binary64 whose equality has the tolerance EPS;
//  - `NaN`: the one shared "not a number" value.
// Coefficients that fit 64 bits are held inline (no allocation); larger ones share an immutable big integer.
// Safe to copy and share between threads.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "market/num/decimal.h"

namespace marovex::market {

enum class NumKind : uint8_t { Decimal, Double, NaN };

// `plus` or `compareTo` between a decimal and a double.
class KindMismatchError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
// An absent operand where a number is required.
class MissingValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class NumFunction;

namespace detail {
// Layout of Num's `meta_`: bits 0-1 the kind, bit 2 a big coefficient, bits 3-31 the precision setting.
inline constexpr uint32_t kKindMask = 0x3;
inline constexpr uint32_t kBigBit = 0x4;
inline constexpr int kPrecisionShift = 3;
}  // namespace detail

class Num {
 public:
  // Inline: bars copy and destroy numbers in their hot loops; only big coefficients reach the .cpp.
  Num(const Num& o) noexcept : small_(o.small_), scale_(o.scale_), meta_(o.meta_) {
    if (meta_ & detail::kBigBit) detail::retain(big_);
  }
  Num(Num&& o) noexcept : small_(o.small_), scale_(o.scale_), meta_(o.meta_) { o.meta_ &= ~detail::kBigBit; }
  Num& operator=(const Num& o) noexcept {
    if (this != &o) {
      if (o.meta_ & detail::kBigBit) detail::retain(o.big_);
      if (meta_ & detail::kBigBit) detail::release(big_);
      small_ = o.small_;
      scale_ = o.scale_;
      meta_ = o.meta_;
    }
    return *this;
  }
  Num& operator=(Num&& o) noexcept {
    if (this != &o) {
      if (meta_ & detail::kBigBit) detail::release(big_);
      small_ = o.small_;
      scale_ = o.scale_;
      meta_ = o.meta_;
      o.meta_ &= ~detail::kBigBit;
    }
    return *this;
  }
  ~Num() {
    if (meta_ & detail::kBigBit) detail::release(big_);
  }

  NumKind kind() const noexcept { return static_cast<NumKind>(meta_ & detail::kKindMask); }
  // The kind's type name, used in messages: "DecimalNum", "DoubleNum", "NaN".
  const char* kindName() const noexcept;
  bool isNaN() const noexcept { return kind() == NumKind::NaN; }

  double doubleValue() const noexcept;  // decimal: nearest double, ties to even; NaN: quiet NaN
  Num plus(const Num& other) const;     // throws KindMismatchError
  int compareTo(const Num& other) const;  // -1, 0, +1; throws KindMismatchError
  NumFunction function() const;           // throws std::logic_error on NaN (it supplies no factory)
  bool equals(const Num& other) const noexcept;
  int32_t hashCode() const noexcept;
  std::string toString() const;

  // Decimal kind only (throws std::logic_error otherwise): the exact value and the precision setting.
  Decimal decimalValue() const;
  int32_t precisionSetting() const;

  friend bool operator==(const Num& a, const Num& b) noexcept { return a.equals(b); }

 private:
  friend class DecimalNum;
  friend class DoubleNum;
  friend class NaN;
  friend class NumFunction;
  friend class BaseBar;  // keeps absent values in place, with a presence mask
  // Decimal zero with precision setting 1; only the factories make numbers.
  Num() noexcept : small_(0), meta_(static_cast<uint32_t>(NumKind::Decimal) | (1u << detail::kPrecisionShift)) {}
  // A decimal number; throws NumberFormatError for a precision setting beyond the 29 bits of `meta_`.
  static Num ofDecimal(Decimal value, int32_t precision);
  Decimal decimalView() const noexcept;  // the decimal payload, whatever the kind says

  // Same payload layout as Decimal, plus the precision setting and the kind in `meta_`.
  union {
    int64_t small_;
    double double_;
    detail::BigCoefficient* big_;
  };
  int32_t scale_ = 0;
  uint32_t meta_ = 0;  // bits 0-1: kind, bit 2: big coefficient, bits 3-31: precision setting
};
static_assert(sizeof(Num) == 16);

// Factories of decimal numbers.
class DecimalNum {
 public:
  static constexpr int32_t DEFAULT_PRECISION = 32;
  // Exact parse; precision = max(digit count, 32). "NaN" in any letter case throws NumberFormatError with
  // an empty message before parsing; any other bad text throws NumberFormatError.
  static Num valueOf(std::string_view text);
  // The exact decimal itself; precision = its own digit count (no floor of 32).
  static Num valueOf(const Decimal& exact);
  static Num valueOf(const std::optional<Decimal>& exact);  // absent throws MissingValueError
  static Num valueOf(int32_t value);                         // scale 0, precision 32
  static Num valueOf(int64_t value);                         // "any number" of an integer: precision 32
  // The decimal of the shortest round-trip text, precision 32; NaN/infinity throw NumberFormatError.
  static Num valueOf(double value);
};

// Factories of double numbers.
class DoubleNum {
 public:
  static constexpr double EPS = 0.00001;
  static Num valueOf(double value) noexcept;
  static Num valueOf(int64_t value) noexcept;
  static Num valueOf(int32_t value) noexcept { return valueOf(static_cast<int64_t>(value)); }
};

// The one "not a number" value.
class NaN {
 public:
  static const Num& instance() noexcept;
};

// A number factory: makes a number of one kind from a plain integer or double.
//  - bound to a decimal (from `Num::function`): parses the value's canonical text and rounds it half-up to
//    that decimal's precision setting, keeping that setting (no floor of 32); NaN throws NumberFormatError;
//  - `DoubleNum.valueOf`;
//  - `DecimalNum.valueOf` of any number (the factory of an empty series).
class NumFunction {
 public:
  static NumFunction doubleFactory() noexcept;
  static NumFunction decimalFactory() noexcept;
  Num operator()(int64_t value) const;
  Num operator()(int32_t value) const { return (*this)(static_cast<int64_t>(value)); }
  Num operator()(double value) const;
  NumKind kind() const noexcept;

 private:
  friend class Num;
  enum class Mode : uint8_t { BoundDecimal, Double, Decimal };
  explicit NumFunction(Mode mode) noexcept : mode_(mode) {}
  NumFunction(Mode mode, const Num& bound) : mode_(mode), bound_(bound) {}
  Mode mode_;
  std::optional<Num> bound_;
};

}  // namespace marovex::market
