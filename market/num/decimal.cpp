/*
 * Implements exact decimal arithmetic on a coefficient and a scale, moving from 64-bit to 128-bit
 * to GMP integers as the numbers grow. Text enters through parse, which fromDouble also uses. Sums
 * and rescaling go through DecimalOps, whose results end in small or fromMpz, so GMP holds a
 * coefficient just when it does not fit 64 bits; equality relies on that. Copies share a big
 * coefficient by reference count, and it is not modified once fromMpz has filled it. Scale
 * differences are taken in 64 bits, since two 32-bit scales can lie further apart than 32 bits can
 * hold.
 */
#include "market/num/decimal.h"

#include <gmp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/number_text.h"

namespace marovex::market {
namespace detail {

// Immutable once published; shared by every Decimal and Num that holds it.
struct BigCoefficient {
  // Starts at 1 for the Decimal that creates it, which therefore does not call retain.
  std::atomic<int32_t> refs{1};
  mpz_t value;
  BigCoefficient() { mpz_init(value); }
  ~BigCoefficient() { mpz_clear(value); }
  BigCoefficient(const BigCoefficient&) = delete;
  BigCoefficient& operator=(const BigCoefficient&) = delete;
};

// Relaxed order is enough: the caller already holds a reference, so the count cannot reach zero
// meanwhile.
void retain(BigCoefficient* big) noexcept { big->refs.fetch_add(1, std::memory_order_relaxed); }

// The thread that drops the last reference must see the other threads' use of the value as
// finished before it deletes, hence acquire and release order.
void release(BigCoefficient* big) noexcept {
  if (big->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete big;
}

}  // namespace detail

namespace {

// Exact results beyond this many digits are refused rather than exhausting memory.
constexpr int64_t kMaxDigits = 1'000'000;

// Indexed by exponent, 0 to 18; 10^18 is the largest power of ten that fits int64_t. Code that
// indexes it must check the exponent first.
constexpr int64_t kPow10[19] = {1LL,
                                10LL,
                                100LL,
                                1000LL,
                                10000LL,
                                100000LL,
                                1000000LL,
                                10000000LL,
                                100000000LL,
                                1000000000LL,
                                10000000000LL,
                                100000000000LL,
                                1000000000000LL,
                                10000000000000LL,
                                100000000000000LL,
                                1000000000000000LL,
                                10000000000000000LL,
                                100000000000000000LL,
                                1000000000000000000LL};

// 10^22 is the largest power of ten a double holds exactly, which doubleValue depends on.
constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Negates in unsigned arithmetic, because -INT64_MIN would overflow int64_t; its magnitude 2^63
// fits here.
uint64_t magnitudeOf(int64_t v) noexcept {
  return v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v);
}

// Sums of inline coefficients are carried in 128 bits, which hold any two of them aligned up to 38 places
// apart; GMP serves only beyond that or when a result itself needs more than 64 bits.
using Int128 = __int128;
using UInt128 = unsigned __int128;

// 10^38 is below 2^127, so it also fits the signed type; 10^39 would not fit even the unsigned
// one.
constexpr int kMaxPow10x128 = 38;

constexpr auto kPow10x128 = [] {
  std::array<UInt128, kMaxPow10x128 + 1> powers{};
  UInt128 p = 1;
  for (auto& power : powers) {
    power = p;
    // The last pass multiplies 10^38 once more and wraps. That is defined for unsigned values, and
    // the wrapped result is not stored.
    p *= 10;
  }
  return powers;
}();

int32_t digitCount128(UInt128 magnitude) noexcept {
  if ((magnitude >> 64) == 0) return detail::digitCount(static_cast<uint64_t>(magnitude));
  // Anything from 2^64 up has at least 20 digits, so counting starts there. The answer is at most
  // 39.
  int32_t digits = 20;
  while (digits <= kMaxPow10x128 && magnitude >= kPow10x128[static_cast<size_t>(digits)]) ++digits;
  return digits;
}

UInt128 magnitudeOf128(Int128 v) noexcept { return v < 0 ? ~static_cast<UInt128>(v) + 1 : static_cast<UInt128>(v); }

// a x 10^gap + b exactly, when it fits 128 bits.
std::optional<Int128> alignedSum(int64_t a, int64_t gap, int64_t b) noexcept {
  // Callers pass the larger scale minus the smaller one, so a refusal here normally means the
  // operands lie too far apart and the caller must go on to another method.
  if (gap < 0 || gap > kMaxPow10x128) return std::nullopt;
  const auto factor = static_cast<Int128>(kPow10x128[static_cast<size_t>(gap)]);
  if (gap <= 19) {
    // |a| < 2^63 and 10^19 < 2^64: the product stays below 2^127 with room for b.
    return static_cast<Int128>(a) * factor + b;
  }
  Int128 widened, sum;
  // From 20 places up, the fit depends on the coefficient: 1 x 10^38 fits, 2 x 10^38 passes 2^127
  // and is refused.
  if (__builtin_mul_overflow(static_cast<Int128>(a), factor, &widened) ||
      __builtin_add_overflow(widened, static_cast<Int128>(b), &sum)) {
    return std::nullopt;
  }
  return sum;
}

// The decimal digits of a magnitude into `out` (room for 20), answering their count.
int writeDigits(uint64_t magnitude, char* out) noexcept {
  return static_cast<int>(std::to_chars(out, out + 20, magnitude).ptr - out);
}

// Owns one GMP integer for a scope, so it is freed even when a digit or scale check throws halfway
// through a calculation.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

void checkDigits(int64_t digits) {
  if (digits > kMaxDigits) {
    throw std::length_error("Decimal of more than " + std::to_string(kMaxDigits) + " digits");
  }
}

// Takes the scale in 64 bits, so the caller's subtraction cannot wrap before the range is tested.
int32_t checkedScale(int64_t scale) {
  if (scale > std::numeric_limits<int32_t>::max()) throw std::overflow_error("Decimal scale overflow");
  if (scale < std::numeric_limits<int32_t>::min()) throw std::overflow_error("Decimal scale underflow");
  return static_cast<int32_t>(scale);
}

// The exponent must not be negative: the digit check bounds it from above only, and the cast would
// turn it into a huge one.
void pow10(mpz_t out, int64_t exponent) {
  checkDigits(exponent);
  mpz_ui_pow_ui(out, 10, static_cast<unsigned long>(exponent));
}

[[noreturn]] void throwFormat(std::string_view text) {
  throw NumberFormatError("Not a decimal number: \"" + std::string(text) + "\"");
}

}  // namespace

// A friend of Decimal, which lets these helpers set the private fields directly. The exponents
// passed to the scaling functions are zero or more.
struct detail::DecimalOps {
  static Decimal small(int64_t coefficient, int32_t scale) noexcept {
    Decimal d;
    d.small_ = coefficient;
    d.scale_ = scale;
    return d;
  }

  // Takes the value of `v`; stays inline when it fits 64 bits.
  static Decimal fromMpz(mpz_t v, int32_t scale) {
    // Narrowing here keeps one form per coefficient: a result that shrinks back into 64 bits
    // becomes inline again. This relies on long being 64 bits wide.
    if (mpz_fits_slong_p(v)) return small(mpz_get_si(v), scale);
    Decimal d;
    auto* big = new BigCoefficient();
    // Moves the limbs instead of copying them; the caller's integer is left as the fresh zero and
    // is still cleared by its owner.
    mpz_swap(big->value, v);
    d.big_ = big;
    d.isBig_ = true;
    d.scale_ = scale;
    return d;
  }

  static Decimal fromInt128(Int128 v, int32_t scale) {
    if (v >= INT64_MIN && v <= INT64_MAX) return small(static_cast<int64_t>(v), scale);
    const UInt128 m = magnitudeOf128(v);
    // mpz_import reads no sign, so the magnitude goes in as two words, least significant first,
    // and the sign is applied afterwards.
    const uint64_t words[2] = {static_cast<uint64_t>(m), static_cast<uint64_t>(m >> 64)};
    Mpz z;
    mpz_import(z.v, 2, -1, sizeof(uint64_t), 0, 0, words);
    if (v < 0) mpz_neg(z.v, z.v);
    return fromMpz(z.v, scale);
  }

  // The exact sum rounded half-up to at most `digits` digits, for a sum already in 128 bits.
  static Decimal roundedFromInt128(Int128 sum, int32_t scale, int32_t digits) {
    const UInt128 m = magnitudeOf128(sum);
    const int32_t count = digitCount128(m);
    if (count <= digits) return fromInt128(sum, scale);
    if (sum >= INT64_MIN && sum <= INT64_MAX) {
      // Inside 64 bits the rounding needs no 128-bit division.
      return small(static_cast<int64_t>(sum), scale).roundToPrecision(digits);
    }
    const int32_t drop = count - digits;  // at most 38
    const UInt128 divisor = kPow10x128[static_cast<size_t>(drop)];
    UInt128 q = m / divisor;
    // The remainder is below 10^38, so doubling it still fits 128 unsigned bits.
    if ((m % divisor) * 2 >= divisor) ++q;
    int64_t newScale = static_cast<int64_t>(scale) - drop;
    if (digitCount128(q) > digits) {
      // The rounding carried into a new leading digit: q is 10^digits, drop one more zero.
      q /= 10;
      --newScale;
    }
    // At least one digit was dropped, so q is well inside the signed range.
    const Int128 rounded = sum < 0 ? -static_cast<Int128>(q) : static_cast<Int128>(q);
    return fromInt128(rounded, checkedScale(newScale));
  }

  static void load(const Decimal& d, mpz_t out) {
    if (d.isBig_) {
      mpz_set(out, d.big_->value);
    } else {
      mpz_set_si(out, d.small_);
    }
  }

  // value / 10^exponent rounded half away from zero.
  static Decimal divideHalfUp(const Decimal& d, int64_t exponent, int32_t newScale) {
    // Division truncates toward zero, and a remainder of half the divisor or more moves the
    // quotient one step away from zero. For -25 / 10 the quotient is -2 and the remainder -5;
    // doubled it reaches 10, so the result is -3.
    if (!d.isBig_ && exponent <= 18) {
      const int64_t divisor = kPow10[exponent];
      int64_t q = d.small_ / divisor;
      const int64_t r = d.small_ % divisor;
      if (magnitudeOf(r) * 2 >= static_cast<uint64_t>(divisor)) q += d.small_ < 0 ? -1 : 1;
      return small(q, newScale);
    }
    // With more places dropped than there are digits, the quotient is below 0.1 and rounds to
    // zero, so no huge power is built. Equal counts must go on: 5 / 10 is a tie and gives 1.
    if (exponent > static_cast<int64_t>(d.precision())) return small(0, newScale);
    Mpz v, divisor, q, r;
    load(d, v.v);
    pow10(divisor.v, exponent);
    mpz_tdiv_qr(q.v, r.v, v.v, divisor.v);
    mpz_mul_2exp(r.v, r.v, 1);
    if (mpz_cmpabs(r.v, divisor.v) >= 0) {
      // The sign comes from the dividend, because the truncated quotient may be zero and have
      // none.
      if (mpz_sgn(v.v) < 0) {
        mpz_sub_ui(q.v, q.v, 1);
      } else {
        mpz_add_ui(q.v, q.v, 1);
      }
    }
    return fromMpz(q.v, newScale);
  }

  // value x 10^exponent, exactly.
  static Decimal multiplyPow10(const Decimal& d, int64_t exponent, int32_t newScale) {
    if (!d.isBig_ && exponent <= 18) {
      int64_t product;
      if (!__builtin_mul_overflow(d.small_, kPow10[exponent], &product)) return small(product, newScale);
    }
    // Zero takes any scale without work. Leaving here first also keeps a wide gap from failing the
    // digit check.
    if (d.isZero()) return small(0, newScale);
    checkDigits(d.precision() + exponent);
    Mpz v, factor;
    load(d, v.v);
    pow10(factor.v, exponent);
    mpz_mul(v.v, v.v, factor.v);
    return fromMpz(v.v, newScale);
  }

  // The power of ten of the leading digit: 2.50 has 3 digits and scale 2, giving 0. Comparing this
  // between values orders their magnitudes without aligning them.
  static int64_t adjustedExponent(const Decimal& d) noexcept {
    return static_cast<int64_t>(d.precision()) - 1 - d.scale_;
  }

  // Exact sum, both operands brought to the larger scale.
  static Decimal addExact(const Decimal& a, const Decimal& b) {
    // For 1.5 + 2.25 the low operand is 15 at scale 1 and the gap is 1, so it becomes 150 and the
    // sum is 375 at scale 2.
    const Decimal& low = a.scale_ <= b.scale_ ? a : b;    // the one to widen
    const Decimal& high = a.scale_ <= b.scale_ ? b : a;   // already at the result scale
    const int64_t gap = static_cast<int64_t>(high.scale_) - low.scale_;
    if (!a.isBig_ && !b.isBig_) {
      // The 64-bit attempt comes first as the cheapest; if either step overflows, the same sum is
      // retried in 128 bits and then in GMP.
      if (gap <= 18) {
        int64_t widened, sum;
        if (!__builtin_mul_overflow(low.small_, kPow10[gap], &widened) &&
            !__builtin_add_overflow(widened, high.small_, &sum)) {
          return small(sum, high.scale_);
        }
      }
      if (auto sum = alignedSum(low.small_, gap, high.small_)) return fromInt128(*sum, high.scale_);
    }
    // The other operand already has the result scale, so it is the exact answer, and a wide gap
    // costs nothing.
    if (low.isZero()) return high;
    checkDigits(low.precision() + gap);
    Mpz x, y, factor;
    load(low, x.v);
    load(high, y.v);
    pow10(factor.v, gap);
    mpz_mul(x.v, x.v, factor.v);
    mpz_add(x.v, x.v, y.v);
    return fromMpz(x.v, high.scale_);
  }
};

using detail::DecimalOps;

Decimal& Decimal::operator=(const Decimal& o) noexcept {
  if (this != &o) {
    if (o.isBig_) detail::retain(o.big_);
    if (isBig_) detail::release(big_);
    small_ = o.small_;
    // small_ and big_ share storage, and isBig_ tells which is in use. The pointer is copied as a
    // pointer when it is the active one.
    if (o.isBig_) big_ = o.big_;
    scale_ = o.scale_;
    isBig_ = o.isBig_;
  }
  return *this;
}

Decimal& Decimal::operator=(Decimal&& o) noexcept {
  if (this != &o) {
    if (isBig_) detail::release(big_);
    small_ = o.small_;
    if (o.isBig_) big_ = o.big_;
    scale_ = o.scale_;
    isBig_ = o.isBig_;
    // Clearing the flag hands the reference over: the source's destructor no longer releases it. A
    // source that was big then holds no meaningful number and must be assigned before it is read.
    o.isBig_ = false;
  }
  return *this;
}

Decimal Decimal::of(int64_t coefficient, int32_t scale) noexcept { return DecimalOps::small(coefficient, scale); }

// Scans once, checking the syntax while collecting up to 19 significant digits in 64 bits. Longer
// numbers are read again from the text by GMP, so digitsBegin and digitsEnd must bracket exactly
// the digits and the point.
Decimal Decimal::parse(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t digitsBegin = i;
  int64_t fractionDigits = 0;
  int64_t digits = 0, significant = 0;
  bool point = false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      if (point) ++fractionDigits;
      // Leading zeros do not count as significant, so 0.00012 has two significant digits but five
      // fraction digits.
      if (significant > 0 || c != '0') {
        ++significant;
        // Nineteen digits stay below 10^19, which fits uint64_t. Later digits are just counted,
        // which sends the number to GMP.
        if (significant <= 19) value = value * 10 + static_cast<uint64_t>(c - '0');
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  const size_t digitsEnd = i;
  if (digits == 0) throwFormat(text);
  int64_t exponent = 0;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') throwFormat(text);
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    if (i == text.size()) throwFormat(text);
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c < '0' || c > '9') throwFormat(text);
      // Growth stops past 2^40 to avoid overflow, while the remaining characters are still checked
      // as digits.
      if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (c - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  // In 1.25e3 there are two fraction digits and exponent 3, so the scale is -1 and the coefficient
  // 125, which is 1250.
  const int64_t scale = fractionDigits - exponent;
  if (scale > std::numeric_limits<int32_t>::max() || scale < std::numeric_limits<int32_t>::min()) {
    throw NumberFormatError("Decimal exponent out of range: \"" + std::string(text) + "\"");
  }
  // The most negative int64_t fails this test, since its magnitude is 2^63. It takes the GMP way,
  // and fromMpz brings it back inline.
  if (significant <= 18 || (significant == 19 && value <= static_cast<uint64_t>(INT64_MAX))) {
    const int64_t coefficient = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    return DecimalOps::small(coefficient, static_cast<int32_t>(scale));
  }
  checkDigits(significant);
  std::string all;
  all.reserve(static_cast<size_t>(digits) + 1);
  // Just the minus is passed on, because mpz_set_str does not accept a leading plus.
  if (negative) all += '-';
  for (size_t k = digitsBegin; k < digitsEnd; ++k) {
    if (text[k] != '.') all += text[k];
  }
  Mpz v;
  mpz_set_str(v.v, all.c_str(), 10);
  return DecimalOps::fromMpz(v.v, static_cast<int32_t>(scale));
}

Decimal Decimal::fromDouble(double value) {
  if (std::isnan(value)) throw NumberFormatError("");
  if (std::isinf(value)) throwFormat(common::shortestText(value));
  return parse(common::shortestText(value));
}

// GMP's estimate may be one too high, so the value is compared with the smallest number of that
// many digits. An estimate of 21 is tested against 10^20, and a smaller magnitude has 20 digits.
int32_t Decimal::bigPrecision() const noexcept {
  const size_t estimate = mpz_sizeinbase(big_->value, 10);  // exact or one too many
  mpz_t bound;
  mpz_init(bound);
  mpz_ui_pow_ui(bound, 10, estimate - 1);
  const bool below = mpz_cmpabs(big_->value, bound) < 0;
  mpz_clear(bound);
  return static_cast<int32_t>(below ? estimate - 1 : estimate);
}

int Decimal::signum() const noexcept {
  if (isBig_) return mpz_sgn(big_->value);
  return small_ > 0 ? 1 : (small_ < 0 ? -1 : 0);
}

std::optional<int64_t> Decimal::smallCoefficient() const noexcept {
  if (isBig_) return std::nullopt;
  return small_;
}

std::string Decimal::unscaledText() const {
  if (!isBig_) {
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof(buffer), small_).ptr;
    return std::string(buffer, end);
  }
  // The two extra bytes are for a minus sign and the terminating null; the resize below cuts off
  // whatever was not used.
  std::string text(mpz_sizeinbase(big_->value, 10) + 2, '\0');
  mpz_get_str(text.data(), 10, big_->value);
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

Decimal Decimal::add(const Decimal& other) const { return DecimalOps::addExact(*this, other); }

Decimal Decimal::addRounded(const Decimal& other, int32_t digits) const {
  if (digits < 1) throw std::invalid_argument("Precision must be at least 1 digit");
  if (!isBig_ && !other.isBig_) {
    // Operands close together: the exact sum fits 128 bits, and is rounded there.
    const Decimal& low = scale_ <= other.scale_ ? *this : other;
    const Decimal& high = scale_ <= other.scale_ ? other : *this;
    const int64_t gap = static_cast<int64_t>(high.scale_) - low.scale_;
    if (auto sum = alignedSum(low.small_, gap, high.small_)) {
      return DecimalOps::roundedFromInt128(*sum, high.scale_, digits);
    }
  }
  const bool thisZero = isZero(), otherZero = other.isZero();
  const int32_t preferredScale = std::max(scale_, other.scale_);
  if (thisZero || otherZero) {
    // The zero only widens the scale: pad the other value with zeros as far as the digits allow.
    if (thisZero && otherZero) return DecimalOps::small(0, preferredScale);
    const Decimal rounded = (thisZero ? other : *this).roundToPrecision(digits);
    if (rounded.scale_ >= preferredScale) return rounded;
    // Padding stops at the digit limit. With 3 digits, 2.5 plus a zero of scale 4 has room for one
    // more place although three are wanted, so the result is 2.50.
    const int64_t room = static_cast<int64_t>(digits) - rounded.precision();
    const int64_t wanted = static_cast<int64_t>(preferredScale) - rounded.scale_;
    return rounded.setScaleHalfUp(static_cast<int32_t>(rounded.scale_ + std::min(room, wanted)));
  }
  // An operand whose digits all lie well below both the other's last digit and the last kept digit acts
  // only as a sign on the rounding; stand it in by one unit just below those places.
  const Decimal& big = scale_ <= other.scale_ ? *this : other;
  const Decimal& small = scale_ <= other.scale_ ? other : *this;
  // The scale of the last kept digit if the sum keeps the leading place of `big`. For 1E+50 and 3
  // digits it is -50 - 1 + 3 = -48.
  const int64_t resultUlpScale = static_cast<int64_t>(big.scale_) - big.precision() + digits;
  const int64_t smallHighDigitScale = -DecimalOps::adjustedExponent(small);
  // The margin leaves room for a subtraction that borrows from the leading digit and so moves the
  // last kept place down by one.
  if (smallHighDigitScale > static_cast<int64_t>(big.scale_) + 2 && smallHighDigitScale > resultUlpScale + 2) {
    const int32_t standInScale = checkedScale(std::max<int64_t>(big.scale_, resultUlpScale) + 3);
    return DecimalOps::addExact(big, DecimalOps::small(small.signum(), standInScale)).roundToPrecision(digits);
  }
  return DecimalOps::addExact(*this, other).roundToPrecision(digits);
}

Decimal Decimal::subtract(const Decimal& other) const {
  // The most negative int64_t has no 64-bit opposite, so it goes through negate, which uses GMP.
  if (!other.isBig_ && other.small_ != std::numeric_limits<int64_t>::min()) {
    return DecimalOps::addExact(*this, DecimalOps::small(-other.small_, other.scale_));
  }
  return DecimalOps::addExact(*this, other.negate());
}

Decimal Decimal::subtractRounded(const Decimal& other, int32_t digits) const {
  if (!other.isBig_ && other.small_ != std::numeric_limits<int64_t>::min()) {
    return addRounded(DecimalOps::small(-other.small_, other.scale_), digits);
  }
  return addRounded(other.negate(), digits);
}

Decimal Decimal::negate() const {
  if (!isBig_ && small_ != std::numeric_limits<int64_t>::min()) return DecimalOps::small(-small_, scale_);
  Mpz v;
  DecimalOps::load(*this, v.v);
  mpz_neg(v.v, v.v);
  // Negating can also shrink the form: a big 2^63 becomes the most negative int64_t and returns
  // inline.
  return DecimalOps::fromMpz(v.v, scale_);
}

Decimal Decimal::roundToPrecision(int32_t digits) const {
  if (digits < 1) throw std::invalid_argument("Precision must be at least 1 digit");
  const int32_t current = precision();
  if (current <= digits) return *this;
  const int64_t drop = static_cast<int64_t>(current) - digits;
  Decimal rounded = DecimalOps::divideHalfUp(*this, drop, checkedScale(static_cast<int64_t>(scale_) - drop));
  // Rounding 99.96 to 3 digits shows the carry: 9996 at scale 2 becomes 1000 at scale 1, which has
  // four digits, and the second division gives 100 at scale 0.
  if (rounded.precision() > digits) {
    // The rounding carried into a new leading digit: the value is 10^digits, drop one more zero.
    rounded = DecimalOps::divideHalfUp(rounded, 1, checkedScale(static_cast<int64_t>(rounded.scale_) - 1));
  }
  return rounded;
}

Decimal Decimal::stripTrailingZeros() const {
  // Zero must leave early, because it divides by ten forever in the loop below.
  if (isZero()) return Decimal();
  if (!isBig_) {
    int64_t v = small_;
    int64_t scale = scale_;
    while (v % 10 == 0) {
      v /= 10;
      --scale;
    }
    return DecimalOps::small(v, checkedScale(scale));
  }
  Mpz v, ten;
  mpz_set_ui(ten.v, 10);
  // mpz_remove divides out every factor of ten and answers how many there were, which is the
  // amount the scale falls.
  const mp_bitcnt_t removed = mpz_remove(v.v, big_->value, ten.v);
  return DecimalOps::fromMpz(v.v, checkedScale(static_cast<int64_t>(scale_) - static_cast<int64_t>(removed)));
}

// Raising the scale appends zeros and keeps the value; lowering it divides and may round. From
// scale 2 to 1, 2.55 becomes 2.6.
Decimal Decimal::setScaleHalfUp(int32_t newScale) const {
  if (newScale == scale_) return *this;
  if (newScale > scale_) {
    return DecimalOps::multiplyPow10(*this, static_cast<int64_t>(newScale) - scale_, newScale);
  }
  return DecimalOps::divideHalfUp(*this, static_cast<int64_t>(scale_) - newScale, newScale);
}

// Decides by sign, then by aligned 128-bit coefficients, then by leading place, and uses GMP only
// when those leave it open.
int Decimal::compareTo(const Decimal& other) const noexcept {
  const int sa = signum(), sb = other.signum();
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  if (!isBig_ && !other.isBig_) {
    if (scale_ == other.scale_) return small_ < other.small_ ? -1 : (small_ > other.small_ ? 1 : 0);
    const int64_t gap = static_cast<int64_t>(scale_) - other.scale_;
    if (gap >= -18 && gap <= 18) {
      __int128 a = small_, b = other.small_;
      // The side with fewer decimal places is widened: 1.0 against 1.00 compares 10 x 10 with 100.
      // A 64-bit value times 10^18 stays well within 128 bits.
      if (gap > 0) {
        b *= kPow10[gap];
      } else {
        a *= kPow10[-gap];
      }
      return a < b ? -1 : (a > b ? 1 : 0);
    }
  }
  const int64_t ea = DecimalOps::adjustedExponent(*this), eb = DecimalOps::adjustedExponent(other);
  // The higher leading place has the larger magnitude. Multiplying by the common sign reverses the
  // order for negative values.
  if (ea != eb) return (ea > eb ? 1 : -1) * sa;
  // Same leading place: the scales differ by no more than the digit counts, so aligning is cheap.
  Mpz a, b, factor;
  DecimalOps::load(*this, a.v);
  DecimalOps::load(other, b.v);
  const int64_t gap = static_cast<int64_t>(scale_) - other.scale_;
  if (gap != 0) {
    mpz_ui_pow_ui(factor.v, 10, static_cast<unsigned long>(gap > 0 ? gap : -gap));
    mpz_mul(gap > 0 ? b.v : a.v, gap > 0 ? b.v : a.v, factor.v);
  }
  const int c = mpz_cmp(a.v, b.v);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Differing isBig_ flags prove different coefficients, because a number that fits 64 bits is not
// kept in GMP.
bool Decimal::sameRepresentation(const Decimal& other) const noexcept {
  if (scale_ != other.scale_ || isBig_ != other.isBig_) return false;
  return isBig_ ? mpz_cmp(big_->value, other.big_->value) == 0 : small_ == other.small_;
}

// Agrees with sameRepresentation, not with compareTo: 1.0 and 1.00 compare equal but generally
// hash differently. For 2.50 the coefficient gives 250 and the result is 31 x 250 + 2 = 7752.
int32_t Decimal::hashCode() const noexcept {
  uint32_t h;
  if (!isBig_) {
    const uint64_t m = magnitudeOf(small_);
    uint32_t t = static_cast<uint32_t>(m >> 32) * 31u + static_cast<uint32_t>(m);
    h = small_ < 0 ? 0u - t : t;
  } else {
    h = static_cast<uint32_t>(mpz_sgn(big_->value));
    const size_t limbs = mpz_size(big_->value);
    for (size_t k = 0; k < limbs; ++k) {
      const uint64_t limb = mpz_getlimbn(big_->value, static_cast<mp_size_t>(k));
      h = h * 31u + static_cast<uint32_t>(limb >> 32);
      h = h * 31u + static_cast<uint32_t>(limb);
    }
  }
  return static_cast<int32_t>(31u * h + static_cast<uint32_t>(scale_));
}

double Decimal::doubleValue() const noexcept {
  if (!isBig_) {
    const uint64_t m = magnitudeOf(small_);
    // Integers up to 2^53 are exact in a double, as are the powers of ten in the table. 2.50 is
    // computed as 250 / 100.
    if (m <= (uint64_t{1} << 53) && scale_ >= -22 && scale_ <= 22) {
      // Both operands exact, so the one IEEE operation rounds correctly.
      const double c = static_cast<double>(small_);
      return scale_ >= 0 ? c / kExactPow10[scale_] : c * kExactPow10[-scale_];
    }
  }
  if (isZero()) return 0.0;
  if (!isBig_) {
    // "<coefficient>e<-scale>" on the stack: the correctly rounded parse does the rest.
    char text[48];
    char* end = std::to_chars(text, text + 24, small_).ptr;
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, -static_cast<int64_t>(scale_)).ptr;
    return common::tryParseDouble(std::string_view(text, static_cast<size_t>(end - text)))
        .value_or(std::numeric_limits<double>::quiet_NaN());
  }
  std::string text = unscaledText();
  text += 'e';
  text += std::to_string(-static_cast<int64_t>(scale_));
  return common::tryParseDouble(text).value_or(std::numeric_limits<double>::quiet_NaN());
}

// Writes plain notation when the scale is not negative and the leading digit is no lower than the
// sixth decimal place, otherwise scientific notation. Coefficient 12 gives 0.00012 at scale 5 but
// 1.2E-7 at scale 8. The text is not null-terminated, so callers must use the returned length.
size_t Decimal::smallText(char* out) const noexcept {
  char digits[20];
  const int64_t n = writeDigits(magnitudeOf(small_), digits);
  char* p = out;
  if (small_ < 0) *p++ = '-';
  const int64_t adjusted = (n - 1) - scale_;
  if (scale_ >= 0 && adjusted >= -6) {
    if (scale_ == 0) {
      p = std::copy(digits, digits + n, p);
    } else if (n > scale_) {
      p = std::copy(digits, digits + (n - scale_), p);
      *p++ = '.';
      p = std::copy(digits + (n - scale_), digits + n, p);
    } else {
      *p++ = '0';
      *p++ = '.';
      // The limit on the leading place allows at most five zeros here, which keeps the text within
      // the caller's buffer.
      p = std::fill_n(p, scale_ - n, '0');
      p = std::copy(digits, digits + n, p);
    }
    return static_cast<size_t>(p - out);
  }
  *p++ = digits[0];
  if (n > 1) {
    *p++ = '.';
    p = std::copy(digits + 1, digits + n, p);
  }
  *p++ = 'E';
  *p++ = adjusted >= 0 ? '+' : '-';
  p = std::to_chars(p, p + 12, adjusted >= 0 ? adjusted : -adjusted).ptr;
  return static_cast<size_t>(p - out);
}

void Decimal::appendTo(std::string& out) const {
  if (isBig_) {
    out += toString();
    return;
  }
  char text[kSmallTextSize];
  out.append(text, smallText(text));
}

// The big branch repeats the layout rules of smallText for any number of digits. A change to one
// must be made in the other, or the notation would depend on the coefficient's size.
std::string Decimal::toString() const {
  if (!isBig_) {
    char text[kSmallTextSize];
    return std::string(text, smallText(text));
  }
  std::string digits = unscaledText();
  std::string out;
  if (!digits.empty() && digits[0] == '-') {
    out += '-';
    digits.erase(0, 1);
  }
  const int64_t n = static_cast<int64_t>(digits.size());
  const int64_t adjusted = (n - 1) - scale_;
  if (scale_ >= 0 && adjusted >= -6) {
    if (scale_ == 0) {
      out += digits;
    } else if (n > scale_) {
      out.append(digits, 0, static_cast<size_t>(n - scale_));
      out += '.';
      out.append(digits, static_cast<size_t>(n - scale_), std::string::npos);
    } else {
      out += "0.";
      out.append(static_cast<size_t>(scale_ - n), '0');
      out += digits;
    }
    return out;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  out += 'E';
  out += adjusted >= 0 ? '+' : '-';
  out += std::to_string(adjusted >= 0 ? adjusted : -adjusted);
  return out;
}

std::string Decimal::toPlainString() const {
  std::string digits = unscaledText();
  // Zero is handled apart so that a negative scale gives a single 0 instead of a row of them.
  if (isZero()) {
    if (scale_ <= 0) return "0";
    checkDigits(scale_);
    return "0." + std::string(static_cast<size_t>(scale_), '0');
  }
  std::string out;
  if (digits[0] == '-') {
    out += '-';
    digits.erase(0, 1);
  }
  const int64_t n = static_cast<int64_t>(digits.size());
  if (scale_ <= 0) {
    // The text grows with the scale, not just with the coefficient, so its length is checked
    // before the zeros are appended. 1E+3 has one digit and scale -3, giving 1000.
    checkDigits(n - scale_);
    out += digits;
    out.append(static_cast<size_t>(-static_cast<int64_t>(scale_)), '0');
  } else if (n > scale_) {
    out.append(digits, 0, static_cast<size_t>(n - scale_));
    out += '.';
    out.append(digits, static_cast<size_t>(n - scale_), std::string::npos);
  } else {
    checkDigits(scale_);
    out += "0.";
    // Coefficient 12 at scale 8 needs 8 - 2 = 6 zeros after the point, giving 0.00000012.
    out.append(static_cast<size_t>(scale_ - n), '0');
    out += digits;
  }
  return out;
}

}  // namespace marovex::market
