/*
 * Runs Decimal through tables of text cases and through seeded random operands, and checks value,
 * scale and text. A typical table entry is parsed, put through one operation and compared as text,
 * so a fault in parsing or printing shows up in the arithmetic tests as well. Where a rounding
 * shortcut exists, the exact operation followed by roundToPrecision serves as the reference. Two
 * notions of equality are kept apart: sameRepresentation needs the same coefficient and scale,
 * while compareTo looks at the value alone.
 */
#include "market/num/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "common/number_text.h"

namespace marovex::market {
namespace {

// The value is unscaled times ten to the power of minus scale: "123.4E5" has one fraction digit
// and exponent 5, so it is 1234 with scale 1 - 5 = -4. The coefficient is held as text so that a
// case can exceed 64 bits. Precision counts the coefficient's digits, and a zero counts as one
// digit.
struct ParseCase {
  const char* text;
  const char* unscaled;
  int32_t scale;
  int32_t precision;
  const char* scientific;
  const char* plain;
};

TEST(Decimal, ParseAndTexts) {
  // The scientific text turns to an exponent when the scale is negative or the leading digit
  // stands below the sixth decimal place: 0.0000012 stays plain, while 0.00000012 becomes 1.2E-7.
  // Trailing zeros survive parsing because they set the scale; leading zeros do not reach the
  // coefficient, so 007.10 is 710 with scale 2.
  const std::vector<ParseCase> cases = {
      {"2.50", "250", 2, 3, "2.50", "2.50"},
      {"1e3", "1", -3, 1, "1E+3", "1000"},
      {"1E+2", "1", -2, 1, "1E+2", "100"},
      {"100", "100", 0, 3, "100", "100"},
      {"0.000", "0", 3, 1, "0.000", "0.000"},
      {"0E+3", "0", -3, 1, "0E+3", "0"},
      {"-0.00012", "-12", 5, 2, "-0.00012", "-0.00012"},
      {"0.0000012", "12", 7, 2, "0.0000012", "0.0000012"},
      {"0.00000012", "12", 8, 2, "1.2E-7", "0.00000012"},
      {"1.23E-10", "123", 12, 3, "1.23E-10", "0.000000000123"},
      {"-1.5e+1", "-15", 0, 2, "-15", "-15"},
      {"+5", "5", 0, 1, "5", "5"},
      {".5", "5", 1, 1, "0.5", "0.5"},
      {"5.", "5", 0, 1, "5", "5"},
      {"007.10", "710", 2, 3, "7.10", "7.10"},
      {"43251.10", "4325110", 2, 7, "43251.10", "43251.10"},
      {"123.4E5", "1234", -4, 4, "1.234E+7", "12340000"},
      {"-9223372036854775808", "-9223372036854775808", 0, 19, "-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9223372036854775808", 0, 19, "9223372036854775808", "9223372036854775808"},
      {"12345678901234567890.123", "12345678901234567890123", 3, 23, "12345678901234567890.123",
       "12345678901234567890.123"},
      {"99999999999999999999", "99999999999999999999", 0, 20, "99999999999999999999", "99999999999999999999"},
      {"100000000000000000000", "100000000000000000000", 0, 21, "100000000000000000000",
       "100000000000000000000"},
  };
  for (const auto& c : cases) {
    Decimal d = Decimal::parse(c.text);
    EXPECT_EQ(d.unscaledText(), c.unscaled) << c.text;
    EXPECT_EQ(d.scale(), c.scale) << c.text;
    EXPECT_EQ(d.precision(), c.precision) << c.text;
    EXPECT_EQ(d.toString(), c.scientific) << c.text;
    EXPECT_EQ(d.toPlainString(), c.plain) << c.text;
    // The round trip must restore the scale too. Only the scientific text can do that: 1E+3 prints
    // plainly as 1000, which would parse back with scale 0 instead of -3.
    EXPECT_TRUE(Decimal::parse(d.toString()).sameRepresentation(d)) << c.text;
  }
  // The largest 64-bit integer is the last positive coefficient still offered as a small one; one
  // more and smallCoefficient is empty.
  EXPECT_EQ(Decimal::parse("9223372036854775807").smallCoefficient(), std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(Decimal::parse("9223372036854775808").smallCoefficient().has_value());
}

TEST(Decimal, ParseRejectsOtherForms) {
  // Parsing takes the whole text or nothing: no trimming, no digit grouping, no second point or
  // sign, and an exponent needs at least one digit and must be an integer. The last entry has
  // well-formed syntax, but its exponent does not fit 32 bits.
  for (const char* bad : {"", " 1", "1 ", "Infinity", "-Infinity", "NaN", "nan", "1,000", "1.2.3", "abc", "1e",
                          "1e+", "-", "+", ".", "e5", "1e5.0", "--1", "1_000", "0x10", "1e99999999999"}) {
    EXPECT_THROW(Decimal::parse(bad), NumberFormatError) << bad;
  }
}

TEST(Decimal, FromDoubleUsesShortestText) {
  // The shortest text of a double keeps a digit after the point, and that digit enters the scale.
  // So 100.0 becomes 1000 with scale 1, and 1e7, written 1.0E7, becomes 10 with scale 1 - 7 = -6.
  EXPECT_TRUE(Decimal::fromDouble(0.0).sameRepresentation(Decimal::of(0, 1)));
  EXPECT_TRUE(Decimal::fromDouble(0.1).sameRepresentation(Decimal::of(1, 1)));
  EXPECT_TRUE(Decimal::fromDouble(100.0).sameRepresentation(Decimal::of(1000, 1)));
  EXPECT_TRUE(Decimal::fromDouble(1e7).sameRepresentation(Decimal::of(10, -6)));
  EXPECT_TRUE(Decimal::fromDouble(-2e-4).sameRepresentation(Decimal::of(-20, 5)));
  // A try block instead of EXPECT_THROW, because the message is checked as well; FAIL reports the
  // case where nothing is thrown.
  try {
    Decimal::fromDouble(std::nan(""));
    FAIL();
  } catch (const NumberFormatError& e) {
    EXPECT_STREQ(e.what(), "");
  }
  EXPECT_THROW(Decimal::fromDouble(std::numeric_limits<double>::infinity()), NumberFormatError);
}

// The result is compared as text, so a sum with the right value but the wrong number of trailing
// zeros fails.
struct BinaryCase {
  const char* a;
  const char* b;
  const char* result;
};

TEST(Decimal, ExactAddition) {
  // An exact sum takes the larger of the two scales, even when the operand that brings it is zero:
  // 0.000 + 1.5 is 1.500. With 1E+3 + 1 the scales are -3 and 0, so the first operand is widened
  // to 1000 before adding.
  const std::vector<BinaryCase> cases = {
      {"1.5", "1.25", "2.75"},
      {"1.0", "1.00", "2.00"},
      {"0.000", "1.5", "1.500"},
      {"-1.5", "1.5", "0.0"},
      {"1E+3", "1", "1001"},
      {"9223372036854775807", "1", "9223372036854775808"},
      {"-9223372036854775808", "-1", "-9223372036854775809"},
      {"12345678901234567890123", "-12345678901234567890000", "123"},
      {"1", "0.0000000000000000000001", "1.0000000000000000000001"},
      // Inline operands whose aligned sum passes 64 bits.
      {"923456789012345678", "0.05", "923456789012345678.05"},
      {"999999999999999999", "9.99999999999999999", "1000000000000000008.99999999999999999"},
      {"-999999999999999999", "-0.000000000000000001", "-999999999999999999.000000000000000001"},
      {"999999999999999999", "999999999999999999", "1999999999999999998"},
  };
  for (const auto& c : cases) {
    Decimal sum = Decimal::parse(c.a).add(Decimal::parse(c.b));
    EXPECT_EQ(sum.toString(), c.result) << c.a << " + " << c.b;
    // Swapping the operands must give the same scale as well as the same value.
    EXPECT_TRUE(Decimal::parse(c.b).add(Decimal::parse(c.a)).sameRepresentation(sum));
    // The difference undoes the sum, in value and in scale.
    EXPECT_TRUE(Decimal::parse(c.result).subtract(Decimal::parse(c.b)).sameRepresentation(
        Decimal::parse(c.result).add(Decimal::parse(c.b).negate())))
        << c.result << " - " << c.b;
    // Compared by value only, since the difference may carry more zeros than the first operand:
    // 2.75 - 1.25 is 1.50, while the operand was 1.5.
    EXPECT_EQ(Decimal::parse(c.result).subtract(Decimal::parse(c.b)).compareTo(Decimal::parse(c.a)), 0)
        << c.result << " - " << c.b;
  }
  // The magnitude of the right operand, 2^63, does not fit a signed 64-bit integer, so subtracting
  // by negating it in place would overflow.
  EXPECT_EQ(Decimal::parse("1").subtract(Decimal::parse("-9223372036854775808")).toString(),
            "9223372036854775809");
  // Back inside 64 bits after a big intermediate: stored inline again.
  EXPECT_TRUE(Decimal::parse("12345678901234567890123").add(Decimal::parse("-12345678901234567890000"))
                  .smallCoefficient()
                  .has_value());
  // Aligning 1 to scale 2000000 would take a coefficient of two million and one digits; the
  // addition must refuse with an exception instead of building it.
  EXPECT_THROW(Decimal::parse("1e-2000000").add(Decimal::parse("1")), std::length_error);
}

// Here digits counts significant digits, not places after the point.
struct RoundCase {
  const char* value;
  int32_t digits;
  const char* result;
};

TEST(Decimal, RoundToPrecisionHalfUp) {
  // Ties go away from zero, so -2.5 becomes -3. A carry can add a digit that must be trimmed
  // again: 9.995 at 3 digits is first 1000 with scale 2, then 100 with scale 1, printed 10.0. A
  // value that already has few enough digits is left as it is, without padding: 2.50 at 32 stays
  // 2.50.
  const std::vector<RoundCase> cases = {
      {"9.995", 3, "10.0"},    {"123.456", 1, "1E+2"}, {"123.5", 2, "1.2E+2"}, {"-2.5", 1, "-3"},
      {"-2.45", 2, "-2.5"},    {"2.44", 2, "2.4"},     {"999", 2, "1.0E+3"},   {"-999.5", 3, "-1.00E+3"},
      {"2.50", 32, "2.50"},    {"0.000", 1, "0.000"},  {"12345678901234567890123", 5, "1.2346E+22"},
      {"-9223372036854775808", 18, "-9.22337203685477581E+18"},
      {"99999999999999999999999", 3, "1.00E+23"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decimal::parse(c.value).roundToPrecision(c.digits).toString(), c.result) << c.value;
  }
  // Zero digits is an error and does not mean unlimited precision.
  EXPECT_THROW(Decimal::parse("1").roundToPrecision(0), std::invalid_argument);
}

struct AddRoundedCase {
  const char* a;
  const char* b;
  int32_t digits;
  const char* result;
};

TEST(Decimal, AddRoundedMatchesExactSumRounded) {
  // The rows with exponents near 1000 have operands so far apart that the small one can only
  // affect the rounding. 1 - 1E-1000 is a long run of nines that rounds back up to 1 padded to 32
  // digits. A zero operand still counts through its scale: 1.5 + 0E-10 is 1.5000000000 exactly,
  // hence 1.50 at 3 digits.
  const std::vector<AddRoundedCase> cases = {
      {"9.99", "0.005", 3, "10.0"},
      {"9.99", "0.02", 3, "10.0"},
      {"0.000", "123.456", 1, "1E+2"},
      {"123.456", "0.000", 6, "123.456"},
      {"1.5", "0E-10", 3, "1.50"},
      {"0E-10", "1.5", 32, "1.5000000000"},
      {"0", "0.00", 1, "0.00"},
      {"-1.25", "-1.25", 2, "-2.5"},
      {"1", "-1E-1000", 32, "1.0000000000000000000000000000000"},
      {"1", "1E-1000", 32, "1.0000000000000000000000000000000"},
      {"1.5", "5E-1000", 2, "1.5"},
      {"1E+1000", "-1", 5, "1.0000E+1000"},
      {"1E-1000", "1", 3, "1.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decimal::parse(c.a).addRounded(Decimal::parse(c.b), c.digits).toString(), c.result)
        << c.a << " + " << c.b << " @" << c.digits;
  }
  // Random operands of moderate spread: the shortcut must agree with the exact route.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    auto pick = [&] {
      // The remainder runs from 0 to 2000000, so the coefficient lies between -1000000 and
      // 1000000.
      int64_t coefficient = static_cast<int64_t>(random() % 2000001) - 1000000;
      // One pick in four is replaced by -1, 0 or 1, so that zeros and single-digit operands, which
      // the wide range would seldom give, occur often.
      if (random() % 4 == 0) coefficient = static_cast<int64_t>(random() % 3) - 1;
      // Scales run from -30 to 30, so two operands can be up to 60 places apart.
      return Decimal::of(coefficient, static_cast<int32_t>(random() % 61) - 30);
    };
    Decimal a = pick(), b = pick();
    // One to eight digits, often fewer than the exact sum has, so that rounding really takes
    // place.
    const int32_t digits = static_cast<int32_t>(random() % 8) + 1;
    // Comparing representations catches a result that has the right value but the wrong scale. The
    // assertion ends the test at the first mismatch and prints the operands needed to repeat it.
    ASSERT_TRUE(a.addRounded(b, digits).sameRepresentation(a.add(b).roundToPrecision(digits)))
        << a.toString() << " + " << b.toString() << " @" << digits << " gave "
        << a.addRounded(b, digits).toString() << " wanted " << a.add(b).roundToPrecision(digits).toString();
  }
}

// Operands of up to 18 digits at any spread that 128 bits hold, and every precision a number may carry: the
// 128-bit rounding must agree with rounding the exact sum (through GMP when it passes 64 bits).
TEST(Decimal, AddRoundedOfEighteenDigitOperands) {
  // The fixed seed makes each run use the same sequence, so a failure can be repeated.
  std::mt19937_64 random(11);
  for (int i = 0; i < 50000; ++i) {
    auto pick = [&] {
      const int32_t digits = static_cast<int32_t>(random() % 18) + 1;
      // The bound is at most 10^18, which is below 2^63, so the cast to a signed integer cannot
      // overflow. The remainder may have fewer digits than drawn, and may be zero.
      int64_t coefficient = static_cast<int64_t>(random() % static_cast<uint64_t>(std::pow(10.0, digits)));
      if (random() % 2) coefficient = -coefficient;
      // Scales run from -10 to 30, so alignment can shift one operand by up to 40 places.
      return Decimal::of(coefficient, static_cast<int32_t>(random() % 41) - 10);
    };
    const Decimal a = pick(), b = pick();
    // The range reaches past the 18 digits of an operand, so there are sums that keep every digit
    // as well as sums that are cut.
    const int32_t digits = static_cast<int32_t>(random() % 40) + 1;
    ASSERT_TRUE(a.addRounded(b, digits).sameRepresentation(a.add(b).roundToPrecision(digits)))
        << a.toString() << " + " << b.toString() << " @" << digits << " gave "
        << a.addRounded(b, digits).toString() << " wanted " << a.add(b).roundToPrecision(digits).toString();
    // Subtraction gets its own check against the exact route, as flipping the sign of one operand
    // is a step of its own that could go wrong.
    ASSERT_TRUE(a.subtractRounded(b, digits).sameRepresentation(a.subtract(b).roundToPrecision(digits)))
        << a.toString() << " - " << b.toString() << " @" << digits;
  }
  // A carry into a new leading digit at 18 digits.
  EXPECT_EQ(Decimal::parse("999999999999999999").addRounded(Decimal::parse("0.5"), 18).toString(),
            "1.00000000000000000E+18");
}

TEST(Decimal, CompareByValue) {
  // Scale must not matter, so 1.0 equals 1.00 and zeros of different scales are equal. The pairs
  // around 1E-1000 would both collapse to zero as doubles, so an order taken from doubleValue
  // would fail here.
  const std::vector<std::tuple<const char*, const char*, int>> cases = {
      {"1.0", "1.00", 0},
      {"-1", "1", -1},
      {"0.000", "0E+5", 0},
      {"1E-1000", "1E-999", -1},
      {"-1E-1000", "-1E-999", 1},
      {"1E+1000", "999999999999999999999999", 1},
      {"123456789012345678901234", "123456789012345678901235", -1},
      {"1", "1.0000000000000000000000001", -1},
      {"1.0000000000000000000000000", "1", 0},
      {"9223372036854775807", "9223372036854775808", -1},
      {"2.5", "2.49999999999999999999999", 1},
  };
  for (const auto& [a, b, expected] : cases) {
    EXPECT_EQ(Decimal::parse(a).compareTo(Decimal::parse(b)), expected) << a << " vs " << b;
    // Swapping the operands must flip the sign of the result.
    EXPECT_EQ(Decimal::parse(b).compareTo(Decimal::parse(a)), -expected) << b << " vs " << a;
  }
}

TEST(Decimal, AppendToWritesTheSameText) {
  for (const char* text : {"-123456789012345678", "0.00000123456789012345678", "1.23456789012345678E-7",
                           "12345678901234567.8", "1E+2", "123456789012345678901234567890.5"}) {
    // The text already in the string must survive, which shows that appendTo adds to its argument
    // and does not replace it.
    std::string out = "x=";
    Decimal::parse(text).appendTo(out);
    EXPECT_EQ(out, std::string("x=") + Decimal::parse(text).toString());
    // The inputs are written in the form toString itself produces, so they must come back
    // unchanged.
    EXPECT_EQ(Decimal::parse(text).toString(), text);
  }
}

TEST(Decimal, RepresentationEqualityAndHash) {
  // 1.0 is 10 with scale 1 and 1.00 is 100 with scale 2: equal in value, different in
  // representation.
  EXPECT_FALSE(Decimal::parse("1.0").sameRepresentation(Decimal::parse("1.00")));
  EXPECT_TRUE(Decimal::parse("1.0").sameRepresentation(Decimal::of(10, 1)));
  EXPECT_EQ(Decimal::parse("1.0").hashCode(), Decimal::of(10, 1).hashCode());
  const Decimal big = Decimal::parse("123456789012345678901234567890");
  // The two numbers come from separate parses, so equality and hash must work on the digits of a
  // big coefficient, not on where it is stored.
  EXPECT_TRUE(big.sameRepresentation(Decimal::parse("123456789012345678901234567890")));
  EXPECT_EQ(big.hashCode(), Decimal::parse("123456789012345678901234567890").hashCode());
  EXPECT_FALSE(big.sameRepresentation(Decimal::parse("123456789012345678901234567891")));
}

TEST(Decimal, DoubleValueIsNearestTiesToEven) {
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even neighbour.
  // With a tiny fraction added it is no longer a tie and must round up, so the digits far behind
  // the point cannot be dropped before rounding. Exponents out of range give a signed infinity or
  // zero, not an error.
  const std::vector<std::pair<const char*, double>> cases = {
      {"2.50", 2.5},
      {"0.1", 0.1},
      {"-0.3", -0.3},
      {"1E+2", 100.0},
      {"9007199254740993", 9007199254740992.0},  // tie, to even
      {"9007199254740995", 9007199254740996.0},
      {"9007199254740993.0000000000000001", 9007199254740994.0},
      {"123456789012345678901234567890E-10", 12345678901234567890.123456789},
      {"4.9E-324", 4.9e-324},
      {"1E+400", std::numeric_limits<double>::infinity()},
      {"-1E+400", -std::numeric_limits<double>::infinity()},
      {"1E-400", 0.0},
      {"0.000", 0.0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Decimal::parse(text).doubleValue(), expected) << text;
  }
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    // Random bits, unlike random values, reach the whole exponent range, subnormals and both
    // signs. Infinities and not-a-number patterns are skipped because fromDouble throws on them.
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    if (!std::isfinite(value)) continue;
    ASSERT_EQ(Decimal::fromDouble(value).doubleValue(), value) << common::shortestText(value);
  }
}

TEST(Decimal, ScaleChangesAndStripping) {
  // As a double, 1.005 lies slightly below the tie and would give 1.00; the decimal is an exact
  // tie and rounds away from zero.
  EXPECT_EQ(Decimal::parse("1.005").setScaleHalfUp(2).toString(), "1.01");
  EXPECT_EQ(Decimal::parse("-1.005").setScaleHalfUp(2).toString(), "-1.01");
  EXPECT_EQ(Decimal::parse("1.004").setScaleHalfUp(2).toString(), "1.00");
  // A larger scale pads with zeros and leaves the value alone.
  EXPECT_EQ(Decimal::parse("1.5").setScaleHalfUp(3).toString(), "1.500");
  EXPECT_EQ(Decimal::parse("0.4").setScaleHalfUp(0).toString(), "0");
  // A negative scale rounds to the left of the point: in units of 10^25 the value is 12345.67...,
  // which becomes 12346 with scale -25.
  EXPECT_EQ(Decimal::parse("123456789012345678901234567890").setScaleHalfUp(-25).toString(), "1.2346E+29");
  EXPECT_TRUE(Decimal::parse("100").stripTrailingZeros().sameRepresentation(Decimal::of(1, -2)));
  // Zero can be divided by ten without end, so stripping needs a fixed result for it, the default
  // Decimal.
  EXPECT_TRUE(Decimal::parse("0.000").stripTrailingZeros().sameRepresentation(Decimal()));
  EXPECT_TRUE(Decimal::parse("1.2300").stripTrailingZeros().sameRepresentation(Decimal::of(123, 2)));
  EXPECT_EQ(Decimal::parse("123456789012345678900000000000").stripTrailingZeros().toString(),
            "1.234567890123456789E+29");
  // The negated minimum does not fit 64 bits, so the coefficient has to move to the big form.
  EXPECT_EQ(Decimal::of(std::numeric_limits<int64_t>::min(), 0).negate().toString(), "9223372036854775808");
  EXPECT_EQ(Decimal::parse("-2.5").negate().toString(), "2.5");
  EXPECT_EQ(Decimal::parse("-2.5").signum(), -1);
}

TEST(Decimal, BigValuesAreSharedAcrossCopies) {
  Decimal a = Decimal::parse("123456789012345678901234567890");
  std::vector<Decimal> copies(100, a);
  // The vector element is moved from and then destroyed by pop_back; it must not give up the
  // reference that moved took over.
  Decimal moved = std::move(copies.back());
  copies.pop_back();
  Decimal assigned;
  assigned = moved;
  // Self-assignment must not release the shared coefficient before it is retained.
  assigned = assigned;
  copies.clear();
  EXPECT_EQ(assigned.toString(), "123456789012345678901234567890");
  EXPECT_EQ(a.compareTo(assigned), 0);
}

}  // namespace
}  // namespace marovex::market
