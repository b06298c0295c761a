/*
 * Implements a tagged number whose kind, big-coefficient flag and precision setting are packed
 * into one word, together with the factories that make it. Operations first branch on the kind;
 * decimal work goes through a temporary Decimal from decimalView, and decimal results return
 * through ofDecimal, which stores the precision setting beside them. The not-a-number kind absorbs
 * sums and compares as 0. A decimal and a double never mix: plus and compareTo throw, while equals
 * answers false.
 */
#include "market/num/num.h"

#include <bit>
#include <cmath>
#include <limits>

#include "common/number_text.h"

namespace marovex::market {
namespace {

// The setting is stored above the three low bits of a 32-bit word, which leaves 29 bits for it.
constexpr int32_t kMaxPrecisionSetting = (1 << 29) - 1;
constexpr uint64_t kCanonicalNaNBits = 0x7ff8000000000000ULL;
// The same value that the double branch of hashCode gives for a stored not-a-number.
constexpr int32_t kNaNHash = 0x7ff80000;

// An inline decimal with precision 32 gives 32 << 3 = 256, since its kind is 0; with a big
// coefficient it is 260.
uint32_t metaOf(NumKind kind, bool big, int32_t precision) noexcept {
  return static_cast<uint32_t>(kind) | (big ? detail::kBigBit : 0u) |
         (static_cast<uint32_t>(precision) << detail::kPrecisionShift);
}

// Maps not-a-number of any sign or payload to one pattern, so that they compare and hash alike.
// Both zeros keep their own bits and stay distinct.
uint64_t canonicalBits(double value) noexcept {
  return std::isnan(value) ? kCanonicalNaNBits : std::bit_cast<uint64_t>(value);
}

// Setting bit 0x20 turns an ASCII capital into its small letter. The length is tested first, so
// the indexing stays in range.
bool equalsNaNIgnoringCase(std::string_view text) noexcept {
  return text.size() == 3 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'a' && (text[2] | 0x20) == 'n';
}

[[noreturn]] void throwKindMismatch(const Num& a, const Num& b) {
  throw KindMismatchError(std::string("Number kinds differ: ") + a.kindName() + " and " + b.kindName());
}

[[noreturn]] void throwNotDecimal(const Num& n) {
  throw std::logic_error(std::string("Not a DecimalNum: ") + n.kindName());
}

int32_t defaultPrecision(const Decimal& value) noexcept {
  return std::max(value.precision(), DecimalNum::DEFAULT_PRECISION);
}

}  // namespace

// Stores the precision setting but does not round to it; callers that need a rounded value round
// first. The range check comes before packing because a larger setting would lose its upper bits
// in the shift. A big coefficient changes hands without a retain, which is why the flag in value
// is cleared at the end.
Num Num::ofDecimal(Decimal value, int32_t precision) {
  if (precision < 1 || precision > kMaxPrecisionSetting) {
    throw NumberFormatError("Precision setting out of range: " + std::to_string(precision));
  }
  Num n;
  if (value.isBig_) {
    n.big_ = value.big_;
  } else {
    n.small_ = value.small_;
  }
  n.scale_ = value.scale_;
  n.meta_ = metaOf(NumKind::Decimal, value.isBig_, precision);
  value.isBig_ = false;  // ownership moved into n
  return n;
}

// Retains a big coefficient because the returned Decimal owns a reference of its own. The kind is
// not checked: on a double the bits would be read as a coefficient, so callers test the kind
// first.
Decimal Num::decimalView() const noexcept {
  Decimal d;
  if (meta_ & detail::kBigBit) {
    detail::retain(big_);
    d.big_ = big_;
    d.isBig_ = true;
  } else {
    d.small_ = small_;
  }
  d.scale_ = scale_;
  return d;
}

const char* Num::kindName() const noexcept {
  switch (kind()) {
    case NumKind::Decimal:
      return "DecimalNum";
    case NumKind::Double:
      return "DoubleNum";
    case NumKind::NaN:
      break;
  }
  return "NaN";
}

double Num::doubleValue() const noexcept {
  switch (kind()) {
    case NumKind::Decimal:
      return decimalView().doubleValue();
    case NumKind::Double:
      return double_;
    case NumKind::NaN:
      break;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

Num Num::plus(const Num& other) const {
  // Both not-a-number tests come before the kind test, so adding that kind to a decimal or a
  // double gives it back instead of throwing.
  if (isNaN()) return *this;
  if (other.isNaN()) return NaN::instance();
  if (kind() != other.kind()) throwKindMismatch(*this, other);
  if (kind() == NumKind::Double) return DoubleNum::valueOf(double_ + other.double_);
  // The left operand's setting both rounds the sum and is passed on to it, so a running total
  // keeps the setting of its first term and swapping operands can change the result.
  const int32_t p = static_cast<int32_t>(meta_ >> detail::kPrecisionShift);
  return ofDecimal(decimalView().addRounded(other.decimalView(), p), p);
}

int Num::compareTo(const Num& other) const {
  // A result of 0 therefore does not imply equals, which is false between this kind and the
  // others.
  if (isNaN() || other.isNaN()) return 0;
  if (kind() != other.kind()) throwKindMismatch(*this, other);
  if (kind() == NumKind::Decimal) return decimalView().compareTo(other.decimalView());
  // Total order of doubles: -0.0 below 0.0, not-a-number above everything and equal to itself.
  const double a = double_, b = other.double_;
  if (a < b) return -1;
  if (a > b) return 1;
  // Reached when neither is smaller: equal values, zeros of either sign, or a not-a-number. As
  // signed integers, the bits of -0.0 are negative and those of 0.0 are zero, while the canonical
  // pattern lies above that of infinity.
  const auto ba = static_cast<int64_t>(canonicalBits(a)), bb = static_cast<int64_t>(canonicalBits(b));
  return ba == bb ? 0 : (ba < bb ? -1 : 1);
}

NumFunction Num::function() const {
  switch (kind()) {
    case NumKind::Decimal:
      return NumFunction(NumFunction::Mode::BoundDecimal, *this);
    case NumKind::Double:
      return NumFunction::doubleFactory();
    case NumKind::NaN:
      break;
  }
  throw std::logic_error("NaN supplies no number function");
}

bool Num::equals(const Num& other) const noexcept {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case NumKind::Decimal:
      return decimalView().compareTo(other.decimalView()) == 0;
    case NumKind::Double:
      // The bound is strict. Two equal infinities differ by not-a-number, so the test is false for
      // them, as it is for a stored not-a-number against itself.
      return std::fabs(double_ - other.double_) < DoubleNum::EPS;
    case NumKind::NaN:
      break;
  }
  return true;
}

int32_t Num::hashCode() const noexcept {
  switch (kind()) {
    case NumKind::Decimal:
      // Uses the coefficient and scale through Decimal and leaves out the precision setting. The
      // unsigned addition wraps instead of overflowing.
      return static_cast<int32_t>(31u + static_cast<uint32_t>(decimalView().hashCode()));
    case NumKind::Double: {
      const uint64_t bits = canonicalBits(double_);
      // Folds the upper half into the lower: 1.0 has the bits 0x3ff0000000000000 and gives
      // 0x3ff00000.
      return static_cast<int32_t>(static_cast<uint32_t>(bits ^ (bits >> 32)));
    }
    case NumKind::NaN:
      break;
  }
  return kNaNHash;
}

std::string Num::toString() const {
  switch (kind()) {
    case NumKind::Decimal:
      return decimalView().toString();
    case NumKind::Double:
      return common::shortestText(double_);
    case NumKind::NaN:
      break;
  }
  return "NaN";
}

Decimal Num::decimalValue() const {
  if (kind() != NumKind::Decimal) throwNotDecimal(*this);
  return decimalView();
}

int32_t Num::precisionSetting() const {
  if (kind() != NumKind::Decimal) throwNotDecimal(*this);
  return static_cast<int32_t>(meta_ >> detail::kPrecisionShift);
}

Num DecimalNum::valueOf(std::string_view text) {
  if (equalsNaNIgnoringCase(text)) throw NumberFormatError("");
  Decimal value = Decimal::parse(text);
  // Taken before the move, while value still holds its digits. A text of 39 digits gives 39, and
  // 2.50 gives the floor of 32.
  const int32_t precision = defaultPrecision(value);
  return Num::ofDecimal(std::move(value), precision);
}

Num DecimalNum::valueOf(const Decimal& exact) { return Num::ofDecimal(exact, exact.precision()); }

Num DecimalNum::valueOf(const std::optional<Decimal>& exact) {
  if (!exact) throw MissingValueError("A number is required but the value is absent");
  return valueOf(*exact);
}

Num DecimalNum::valueOf(int32_t value) { return valueOf(static_cast<int64_t>(value)); }

// A 64-bit integer has at most 19 digits, so the default setting covers it without a comparison.
Num DecimalNum::valueOf(int64_t value) { return Num::ofDecimal(Decimal::fromInt64(value), DEFAULT_PRECISION); }

Num DecimalNum::valueOf(double value) {
  Decimal exact = Decimal::fromDouble(value);
  const int32_t precision = defaultPrecision(exact);
  return Num::ofDecimal(std::move(exact), precision);
}

Num DoubleNum::valueOf(double value) noexcept {
  Num n;
  n.double_ = value;
  n.meta_ = metaOf(NumKind::Double, false, 0);
  return n;
}

Num DoubleNum::valueOf(int64_t value) noexcept { return valueOf(static_cast<double>(value)); }

const Num& NaN::instance() noexcept {
  // A function-local static is initialized once, even when several threads make the first call
  // together.
  static const Num nan = [] {
    Num n;
    n.small_ = 0;
    n.meta_ = metaOf(NumKind::NaN, false, 0);
    return n;
  }();
  return nan;
}

NumFunction NumFunction::doubleFactory() noexcept { return NumFunction(Mode::Double); }

NumFunction NumFunction::decimalFactory() noexcept { return NumFunction(Mode::Decimal); }

Num NumFunction::operator()(int64_t value) const {
  switch (mode_) {
    // Only this mode has a bound number, so bound_ is read here alone. With setting 2, 12345
    // becomes 1.2E+4.
    case Mode::BoundDecimal: {
      const int32_t p = bound_->precisionSetting();
      return Num::ofDecimal(Decimal::fromInt64(value).roundToPrecision(p), p);
    }
    case Mode::Double:
      return DoubleNum::valueOf(value);
    case Mode::Decimal:
      break;
  }
  return DecimalNum::valueOf(value);
}

Num NumFunction::operator()(double value) const {
  switch (mode_) {
    case Mode::BoundDecimal: {
      const int32_t p = bound_->precisionSetting();
      return Num::ofDecimal(Decimal::fromDouble(value).roundToPrecision(p), p);
    }
    case Mode::Double:
      return DoubleNum::valueOf(value);
    case Mode::Decimal:
      break;
  }
  return DecimalNum::valueOf(value);
}

NumKind NumFunction::kind() const noexcept { return mode_ == Mode::Double ? NumKind::Double : NumKind::Decimal; }

}  // namespace marovex::market
