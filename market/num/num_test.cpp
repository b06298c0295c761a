/*
 * Checks the number kinds through their public factories: precision settings, rounding sums,
 * order, equality, hashes and the errors for mixed kinds. Decimal cases are built by two helpers
 * that differ only in the precision setting they produce, and that setting on the left operand
 * decides the rounding of a sum. Further tests cover the sharing of big coefficients across
 * copies, moves and threads.
 */
#include "market/num/num.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace marovex::market {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes the text route, which sets the precision to at least 32, so sums of short numbers stay
// exact.
Num dec(const char* text) { return DecimalNum::valueOf(std::string_view(text)); }
// Takes the Decimal route, where the setting is the number's own digit count: 9.99 gets 3. It is
// used where a sum or factory has to round visibly.
Num exact(const char* text) { return DecimalNum::valueOf(Decimal::parse(text)); }

TEST(DecimalNum, FactoriesAndPrecisionSettings) {
  const Num parsed = dec("2.50");
  EXPECT_EQ(parsed.decimalValue().scale(), 2);
  EXPECT_EQ(parsed.precisionSetting(), 32);
  EXPECT_EQ(parsed.toString(), "2.50");
  EXPECT_EQ(parsed.doubleValue(), 2.5);
  EXPECT_EQ(parsed.kind(), NumKind::Decimal);
  EXPECT_STREQ(parsed.kindName(), "DecimalNum");

  // The coefficient of 0.000 is zero and counts as one digit, whatever the scale, so this number
  // rounds later sums to a single digit.
  EXPECT_EQ(exact("0.000").precisionSetting(), 1);
  EXPECT_EQ(exact("2.50").precisionSetting(), 3);
  // A text of 39 digits raises the setting above the floor of 32.
  EXPECT_EQ(dec("123456789012345678901234567890123456789").precisionSetting(), 39);
  EXPECT_EQ(dec("1e3").toString(), "1E+3");
  EXPECT_EQ(dec("1e3").precisionSetting(), 32);
  EXPECT_EQ(DecimalNum::valueOf(int32_t{7}).precisionSetting(), 32);
  EXPECT_EQ(DecimalNum::valueOf(int64_t{-7}).toString(), "-7");
  EXPECT_EQ(DecimalNum::valueOf(0.1).toString(), "0.1");
  EXPECT_EQ(DecimalNum::valueOf(0.1).precisionSetting(), 32);
  EXPECT_THROW(DecimalNum::valueOf(std::optional<Decimal>()), MissingValueError);
  EXPECT_EQ(DecimalNum::valueOf(std::optional<Decimal>(Decimal::of(5, 1))).toString(), "0.5");
}

// The double 0.0 arrives as the text 0.0 and has scale 1, while the integer has scale 0. They are
// equal in value but keep their own texts.
TEST(DecimalNum, ZeroFromIntegerAndDoubleAreEqual) {
  const Num fromInt = DecimalNum::valueOf(int32_t{0});
  const Num fromDouble = DecimalNum::valueOf(0.0);
  EXPECT_TRUE(fromInt.equals(fromDouble));
  EXPECT_EQ(fromInt.compareTo(fromDouble), 0);
  EXPECT_EQ(fromInt.toString(), "0");
  EXPECT_EQ(fromDouble.toString(), "0.0");
}

TEST(DecimalNum, NotANumberTextsFailWithoutMessage) {
  for (const char* text : {"nan", "NaN", "NAN", "nAn"}) {
    // The message is part of what is checked, so the exception has to be caught here; the bad
    // texts in the next loop are checked for the type only.
    try {
      dec(text);
      FAIL() << text;
    } catch (const NumberFormatError& e) {
      EXPECT_STREQ(e.what(), "") << text;
    }
  }
  for (const char* text : {"", "Infinity", "1,5", " 1", "abc", "1.2.3"}) {
    EXPECT_THROW(dec(text), NumberFormatError) << text;
  }
  EXPECT_THROW(DecimalNum::valueOf(kNaN), NumberFormatError);
  EXPECT_THROW(DecimalNum::valueOf(std::numeric_limits<double>::infinity()), NumberFormatError);
}

// The expected precision is that of the left operand, whatever the right one carries.
struct PlusCase {
  Num a;
  Num b;
  const char* sum;
  int32_t precision;
};

TEST(DecimalNum, PlusRoundsToTheLeftOperandsPrecision) {
  // Two rows show that order matters: 9.99 + 0.02 is 10.01 and rounds to 10.0 at the three digits
  // of 9.99, but to 1E+1 when 0.02, with its single digit, stands on the left. The rows ending in
  // -2.3 and 2.3 are ties, which go away from zero.
  const std::vector<PlusCase> cases = {
      {dec("1.5"), dec("1.25"), "2.75", 32},
      {dec("1.0"), dec("1.00"), "2.00", 32},
      {dec("0.000"), dec("1.5"), "1.500", 32},
      {exact("0.000"), dec("123.456"), "1E+2", 1},
      {exact("123.456"), exact("0.000"), "123.456", 6},
      {exact("9.99"), exact("0.005"), "10.0", 3},
      {exact("9.99"), exact("0.02"), "10.0", 3},
      {exact("-9.99"), exact("-0.005"), "-10.0", 3},
      {exact("-1.2"), exact("-1.05"), "-2.3", 2},
      {exact("1.2"), exact("1.05"), "2.3", 2},
      {exact("0.02"), exact("9.99"), "1E+1", 1},
  };
  for (const auto& c : cases) {
    const Num sum = c.a.plus(c.b);
    EXPECT_EQ(sum.toString(), c.sum) << c.a.toString() << " + " << c.b.toString();
    EXPECT_EQ(sum.precisionSetting(), c.precision) << c.a.toString() << " + " << c.b.toString();
  }
  // One digit of 123.456 leaves the coefficient 1 with scale -2, not 100 with scale 0; the value
  // is still 100.
  const Num hundred = exact("0.000").plus(dec("123.456"));
  EXPECT_EQ(hundred.decimalValue().unscaledText(), "1");
  EXPECT_EQ(hundred.decimalValue().scale(), -2);
  EXPECT_EQ(hundred.doubleValue(), 100.0);
}

TEST(DecimalNum, RunningTotalKeepsFirstPrecision) {
  Num total = exact("1.0");  // precision 2
  // Every step rounds to two digits: 1.44 becomes 1.4, then 1.84 becomes 1.8, and so on up to
  // 5.04, which becomes 5.0. Rounding only once at the end would give 5.4.
  for (int i = 0; i < 10; ++i) total = total.plus(dec("0.44"));
  EXPECT_EQ(total.precisionSetting(), 2);
  EXPECT_EQ(total.toString(), "5.0");
}

TEST(DecimalNum, BigCoefficientsStayExact) {
  // The coefficient has 30 digits, too many for 64 bits, and the sum below has 31. Both stay
  // within the setting of 32, so nothing is rounded away.
  const Num a = dec("99999999999999999999999999999.5");
  const Num b = dec("0.5");
  EXPECT_EQ(a.plus(b).toString(), "100000000000000000000000000000.0");
  EXPECT_EQ(a.compareTo(b), 1);
  EXPECT_TRUE(a.equals(dec("99999999999999999999999999999.50")));
  EXPECT_EQ(a.hashCode(), dec("99999999999999999999999999999.5").hashCode());
  EXPECT_EQ(a.doubleValue(), 1e29);
  std::vector<Num> copies(64, a);
  // The moved number has to keep the coefficient alive after the vector and its other copies are
  // gone.
  Num moved = std::move(copies.back());
  copies.clear();
  EXPECT_EQ(moved.toString(), "99999999999999999999999999999.5");
}

TEST(DecimalNum, EqualityByValueHashByRepresentation) {
  EXPECT_TRUE(dec("1.0").equals(dec("1.00")));
  EXPECT_EQ(dec("1.0").compareTo(dec("1.00")), 0);
  EXPECT_EQ(dec("1.0").hashCode(), exact("1.0").hashCode());  // precision plays no part
  // Pins the hash to a constant added to Decimal's own hash, so a change to either formula shows
  // here.
  EXPECT_EQ(dec("1.0").hashCode(), 31 + Decimal::parse("1.0").hashCode());
  EXPECT_FALSE(dec("1.0").equals(DoubleNum::valueOf(1.0)));
  EXPECT_FALSE(dec("1.0").equals(NaN::instance()));
}

// The bound number matters only through its precision setting; its value does not enter the
// result.
struct FactoryCase {
  Num bound;
  double value;
  const char* text;
  int32_t precision;
};

TEST(DecimalNum, BoundFactoryRoundsToTheBoundPrecision) {
  // With the two digits of 12, 123.5 drops to 1.2E+2, while 125.0 is a tie and rounds up to
  // 1.3E+2. 1e7 is read from its text 1.0E7, which has two digits, so it keeps its zero and is not
  // padded to four.
  const std::vector<FactoryCase> cases = {
      {exact("12"), 123.5, "1.2E+2", 2},
      {exact("12"), 125.0, "1.3E+2", 2},
      {dec("1"), 123.5, "123.5", 32},
      {exact("1.234"), 0.1, "0.1", 4},
      {exact("1.234"), 1e7, "1.0E+7", 4},
  };
  for (const auto& c : cases) {
    const Num made = c.bound.function()(c.value);
    EXPECT_EQ(made.toString(), c.text) << c.value;
    EXPECT_EQ(made.precisionSetting(), c.precision) << c.value;
  }
  // The function keeps a copy of the number it is bound to, so it stays usable after the temporary
  // made on this line is destroyed.
  const NumFunction f = exact("12").function();
  EXPECT_EQ(f(int64_t{12345}).toString(), "1.2E+4");
  EXPECT_EQ(f(1).toString(), "1");
  EXPECT_EQ(f.kind(), NumKind::Decimal);
  try {
    f(kNaN);
    FAIL();
  } catch (const NumberFormatError& e) {
    EXPECT_STREQ(e.what(), "");
  }
  EXPECT_THROW(f(std::numeric_limits<double>::infinity()), NumberFormatError);
}

TEST(NumFunction, SharedFactories) {
  EXPECT_EQ(NumFunction::decimalFactory()(1).kind(), NumKind::Decimal);
  EXPECT_EQ(NumFunction::decimalFactory()(1).precisionSetting(), 32);
  EXPECT_EQ(NumFunction::decimalFactory()(0.5).toString(), "0.5");
  EXPECT_EQ(NumFunction::decimalFactory().kind(), NumKind::Decimal);
  EXPECT_EQ(NumFunction::doubleFactory()(1).kind(), NumKind::Double);
  EXPECT_EQ(NumFunction::doubleFactory()(0.25).doubleValue(), 0.25);
  EXPECT_EQ(NumFunction::doubleFactory().kind(), NumKind::Double);
  EXPECT_EQ(DoubleNum::valueOf(2.0).function().kind(), NumKind::Double);
  // With no value and no precision to pass on, this kind has no factory to return, and asking for
  // one is an error.
  EXPECT_THROW(NaN::instance().function(), std::logic_error);
}

TEST(DoubleNum, EqualityWithinEps) {
  // 1.0 and 1.00001 differ by slightly more than the tolerance once both are rounded to binary, so
  // they are unequal. Subtracting infinity from itself gives not-a-number, which is below no
  // bound, so equal infinities come out unequal too.
  const std::vector<std::tuple<double, double, bool>> cases = {
      {0.1, 0.100009, true},
      {0.1, 0.10002, false},
      {1.0, 1.00001, false},
      {1.0, 1.0 + DoubleNum::EPS / 2, true},
      {-0.0, 0.0, true},
      {kNaN, kNaN, false},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& [a, b, equal] : cases) {
    EXPECT_EQ(DoubleNum::valueOf(a).equals(DoubleNum::valueOf(b)), equal) << a << " vs " << b;
    EXPECT_EQ(DoubleNum::valueOf(b).equals(DoubleNum::valueOf(a)), equal) << b << " vs " << a;
  }
  EXPECT_FALSE(DoubleNum::valueOf(1.0).equals(DecimalNum::valueOf(int32_t{1})));
}

TEST(DoubleNum, TotalOrder) {
  // Unlike equals, the order has no tolerance and tells the two zeros apart. A not-a-number ranks
  // above infinity even with its sign bit set.
  const std::vector<std::tuple<double, double, int>> cases = {
      {1.0, 2.0, -1}, {2.0, 1.0, 1},  {1.0, 1.0, 0},   {-0.0, 0.0, -1},
      {0.0, -0.0, 1}, {kNaN, kNaN, 0}, {kNaN, 1e300, 1}, {-kNaN, std::numeric_limits<double>::infinity(), 1},
  };
  for (const auto& [a, b, expected] : cases) {
    EXPECT_EQ(DoubleNum::valueOf(a).compareTo(DoubleNum::valueOf(b)), expected) << a << " vs " << b;
  }
}

TEST(DoubleNum, StoredNaNIsNotTheNaNKind) {
  // The factory keeps the kind Double for this value, so isNaN, which looks at the kind, is false.
  // Equality fails because the difference is again not-a-number, while compareTo and hashCode use
  // one canonical pattern and treat the two signs alike.
  const Num stored = DoubleNum::valueOf(kNaN);
  EXPECT_FALSE(stored.isNaN());
  EXPECT_FALSE(stored.equals(stored));
  EXPECT_EQ(stored.compareTo(DoubleNum::valueOf(-kNaN)), 0);
  EXPECT_EQ(stored.hashCode(), DoubleNum::valueOf(-kNaN).hashCode());
  EXPECT_EQ(stored.toString(), "NaN");
}

TEST(DoubleNum, ArithmeticTextAndHash) {
  // The sum is the plain binary one, with no rounding to a precision, so it must match the
  // built-in addition exactly.
  EXPECT_EQ(DoubleNum::valueOf(0.1).plus(DoubleNum::valueOf(0.2)).doubleValue(), 0.1 + 0.2);
  EXPECT_EQ(DoubleNum::valueOf(int64_t{3}).doubleValue(), 3.0);
  EXPECT_EQ(DoubleNum::valueOf(1e7).toString(), "1.0E7");
  EXPECT_EQ(DoubleNum::valueOf(-0.0).toString(), "-0.0");
  EXPECT_EQ(DoubleNum::valueOf(123.456).toString(), "123.456");
  // The bits of 1.0 are 0x3ff0000000000000; the lower half is zero, so the fold leaves the upper
  // half.
  EXPECT_EQ(DoubleNum::valueOf(1.0).hashCode(), 0x3ff00000);
  EXPECT_STREQ(DoubleNum::valueOf(1.0).kindName(), "DoubleNum");
}

TEST(NaN, AbsorbsAndComparesEqual) {
  const Num& nan = NaN::instance();
  // One number of each kind, to show that the absorbing kind is handled before the kinds are
  // compared and no mismatch is thrown.
  const std::vector<Num> others = {dec("1.5"), DoubleNum::valueOf(2.0), NaN::instance()};
  for (const Num& other : others) {
    EXPECT_TRUE(other.plus(nan).isNaN());
    EXPECT_TRUE(nan.plus(other).isNaN());
    EXPECT_EQ(other.compareTo(nan), 0);
    EXPECT_EQ(nan.compareTo(other), 0);
  }
  EXPECT_TRUE(nan.equals(NaN::instance()));
  EXPECT_TRUE(nan.isNaN());
  EXPECT_TRUE(std::isnan(nan.doubleValue()));
  EXPECT_EQ(nan.toString(), "NaN");
  EXPECT_STREQ(nan.kindName(), "NaN");
  EXPECT_EQ(nan.hashCode(), NaN::instance().hashCode());
  EXPECT_THROW(nan.decimalValue(), std::logic_error);
}

TEST(Num, KindMismatch) {
  // Mixed kinds are tried in both orders, since the check must not depend on which one stands on
  // the left.
  EXPECT_THROW(dec("1").plus(DoubleNum::valueOf(1.0)), KindMismatchError);
  EXPECT_THROW(DoubleNum::valueOf(1.0).plus(dec("1")), KindMismatchError);
  EXPECT_THROW(dec("1").compareTo(DoubleNum::valueOf(1.0)), KindMismatchError);
  EXPECT_THROW(DoubleNum::valueOf(1.0).compareTo(dec("1")), KindMismatchError);
  EXPECT_THROW(DoubleNum::valueOf(1.0).precisionSetting(), std::logic_error);
}

TEST(Num, SharedBetweenThreads) {
  // A coefficient of 31 digits is held outside the number and shared by its copies, so the threads
  // below work on one reference count. The doubled value also has 31 digits and fits the setting
  // of 32, so the expected sum is exact.
  const Num big = dec("123456789012345678901234567890.5");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&big] {
      for (int i = 0; i < 10000; ++i) {
        // Every pass takes and drops references while the other threads do the same; a count that
        // was not updated atomically could free the coefficient too early.
        Num copy = big;
        Num sum = copy.plus(big);
        if (!sum.equals(dec("246913578024691357802469135781.0"))) std::abort();
      }
    });
  }
  // The threads hold big by reference, so they must end before it goes out of scope.
  for (auto& thread : threads) thread.join();
  // The original must still be readable after all the copies have been released.
  EXPECT_EQ(big.toString(), "123456789012345678901234567890.5");
}

}  // namespace
}  // namespace marovex::market
