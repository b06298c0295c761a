/*
 * Pins the exact texts numbers become and the texts accepted back as numbers. Tables of
 * hand-picked values cover the layout, fixed-point rounding, the strict parsers and the JSON
 * grammar, with the cases gathered around the limits where behaviour switches. Two tests with
 * fixed seeds then generate many doubles and hold the shortest digits against std::to_chars, which
 * serves as an independent reference. Signs of zero are checked through std::signbit, because -0.0
 * == 0.0 would hide a lost sign.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace marovex::common {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TextCase {
  double value;
  const char* text;
};

TEST(NumberText, ShortestTextLayout) {
  // Both switches of layout are tested from either side: 9999999.0 stays plain while 1e7 takes an
  // exponent, and 0.001 stays plain while 0.00099 does not. The exponent form needs two digits, so
  // the smallest subnormal reads "4.9E-324", closer to its real value than "5.0E-324" would be.
  const std::vector<TextCase> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {1000.0, "1000.0"},
      {65000.0, "65000.0"},
      {0.001, "0.001"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {9999999.0, "9999999.0"},
      {9999999.999999998, "9999999.999999998"},
      {1e7, "1.0E7"},
      {2e7, "2.0E7"},
      {0.0002, "2.0E-4"},
      {1e-4, "1.0E-4"},
      {0.00099, "9.9E-4"},
      {1.2345e-7, "1.2345E-7"},
      {1.7976931348623157e308, "1.7976931348623157E308"},
      {4.9e-324, "4.9E-324"},
      {9.9e-324, "9.9E-324"},
      {1e23, "1.0E23"},
      {0.3, "0.3"},
      {-1.5e300, "-1.5E300"},
      {0.30000000000000004, "0.30000000000000004"},
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortestText(c.value), c.text) << c.text;
  }
  std::string out = "x=";
  appendShortestText(out, 0.5);
  EXPECT_EQ(out, "x=0.5");
}

TEST(NumberText, ShortestDigits) {
  // The point stands before the first digit: 123.45 is 0.12345 x 10^3, 0.00012 is 0.12 x 10^-3 and
  // 1e22 is 0.1 x 10^23, hence the exponents 3, -3 and 23.
  auto d = shortestDigits(-123.45);
  EXPECT_TRUE(d.negative);
  EXPECT_EQ(d.digits, "12345");
  EXPECT_EQ(d.exponent10, 3);
  d = shortestDigits(0.00012);
  EXPECT_EQ(d.digits, "12");
  EXPECT_EQ(d.exponent10, -3);
  d = shortestDigits(1e22);
  EXPECT_EQ(d.digits, "1");
  EXPECT_EQ(d.exponent10, 23);
  d = shortestDigits(0.0);
  EXPECT_EQ(d.digits, "0");
  EXPECT_EQ(d.exponent10, 0);
}

struct FixedCase {
  double value;
  int digits;
  const char* text;
};

TEST(NumberText, FixedTextRoundsHalfAwayOnShortestDigits) {
  // The double nearest 1.005 lies slightly below it, so rounding its exact binary value would give
  // "1.00"; rounding the shortest digits gives "1.01". 0.125 is an exact tie and shows that ties
  // go away from zero, not to the even digit. 9.995 and 999.9996 carry into a new leading digit.
  const std::vector<FixedCase> cases = {
      {1.005, 2, "1.01"},
      {0.125, 2, "0.13"},
      {2.675, 2, "2.68"},
      {-0.001, 2, "-0.00"},
      {-0.005, 2, "-0.01"},
      {-0.0, 2, "-0.00"},
      {0.0, 0, "0"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {0.4, 0, "0"},
      {9.995, 2, "10.00"},
      {999.9996, 3, "1000.000"},
      {1234567.891, 2, "1234567.89"},
      {0.1, 6, "0.100000"},
      {0.0079195, 6, "0.007920"},
      {1e-7, 6, "0.000000"},
      {5e-7, 6, "0.000001"},
      {1e20, 1, "100000000000000000000.0"},
      {1.5e-10, 12, "0.000000000150"},
      {123.0, 0, "123"},
      {kNaN, 2, "NaN"},
      {kInf, 2, "Infinity"},
      {-kInf, 0, "-Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixedText(c.value, c.digits), c.text) << c.text;
  }
  EXPECT_EQ(percentFText(12.3456789), "12.345679");
  // "0." and 340 fraction digits make 342 characters; 340 is the largest count allowed, and the
  // next two lines step just outside the range on each side.
  EXPECT_EQ(fixedText(4.9e-324, 340).size(), 342u);
  EXPECT_THROW(fixedText(1.0, -1), std::invalid_argument);
  EXPECT_THROW(fixedText(1.0, 341), std::invalid_argument);
}

TEST(NumberText, FixedTextReadsBackAsNearestDouble) {
  // The text in between is "-0.00", so only the sign bit shows that the minus survived the way
  // back.
  EXPECT_TRUE(std::signbit(parseDouble(fixedText(-0.001, 2))));
  EXPECT_EQ(parseDouble(fixedText(1.005, 2)), 1.01);
}

TEST(NumberText, ParseDoubleAcceptsStrictForms) {
  struct Case {
    const char* text;
    double value;
  };
  // ".5" and "5." are accepted here although the JSON grammar refuses them. Values out of range
  // still count as parsed, as an infinity or a zero.
  const std::vector<Case> good = {
      {"0", 0.0},          {"1.5", 1.5},          {"-1.5", -1.5},   {"1e3", 1000.0},     {"1E+3", 1000.0},
      {"2.5E-3", 0.0025},  {".5", 0.5},           {"5.", 5.0},      {"1e400", kInf},     {"-1e400", -kInf},
      {"1e-400", 0.0},     {"4.9e-324", 4.9e-324}, {"1e-310", 1e-310}, {"Infinity", kInf}, {"-Infinity", -kInf},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& c : good) {
    auto v = tryParseDouble(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  EXPECT_TRUE(std::signbit(*tryParseDouble("-1e-400")));
  EXPECT_TRUE(std::signbit(*tryParseDouble("-0.0")));
  EXPECT_TRUE(std::isnan(*tryParseDouble("NaN")));

  // The special words must match in exact spelling and case, and "-NaN" is refused although
  // "-Infinity" is not. Texts such as "1f" or "0x10" begin with a valid number, so they catch a
  // parser that ignores what follows. The last entry is a digit outside ASCII.
  for (const char* bad : {"", " 1", "1 ", "+1", "1,5", "1.2.3", "e5", "1e", "1e+", "-", ".", "nan", "inf",
                          "infinity", "-NaN", "0x10", "1f", "1.5abc", "١"}) {
    EXPECT_FALSE(tryParseDouble(bad).has_value()) << bad;
  }
  try {
    parseDouble("abc");
    // Reached only when parseDouble returned instead of throwing.
    FAIL();
  } catch (const NumberTextError& e) {
    EXPECT_NE(std::string(e.what()).find("\"abc\""), std::string::npos);
  }
}

TEST(NumberText, ParseIntegers) {
  // The minimum has a magnitude one above the maximum, so a parser that reads the digits as a
  // positive int64_t and negates afterwards would fail here.
  EXPECT_EQ(tryParseInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(tryParseInt64("+42"), 42);
  EXPECT_FALSE(tryParseInt64("9223372036854775808"));
  EXPECT_FALSE(tryParseInt64("+-1"));
  EXPECT_FALSE(tryParseInt64("1.0"));
  EXPECT_FALSE(tryParseInt64(""));
  EXPECT_FALSE(tryParseInt64("+"));
  EXPECT_FALSE(tryParseInt64(" 1"));
  EXPECT_EQ(tryParseInt32("2147483647"), 2147483647);
  EXPECT_FALSE(tryParseInt32("2147483648"));
  EXPECT_EQ(parseInt32("-7"), -7);
  EXPECT_THROW(parseInt64("x"), NumberTextError);
  // This value fits an int64_t, so it shows that the narrower parser refuses it and does not cut
  // off the high bits.
  EXPECT_THROW(parseInt32("99999999999"), NumberTextError);
}

TEST(NumberText, JsonNumberGrammar) {
  struct Case {
    const char* text;
    bool number;
    bool integral;
  };
  const std::vector<Case> cases = {
      {"0", true, true},      {"-0", true, true},       {"12", true, true},     {"-12.50", true, false},
      {"1e5", true, false},   {"1E-5", true, false},    {"0.5e+2", true, false}, {"01", false, false},
      {".5", false, false},   {"5.", false, false},     {"+1", false, false},   {"1e", false, false},
      {"-", false, false},    {"", false, false},       {"NaN", false, false},  {"1 ", false, false},
      {"0x1", false, false},  {"1.5.5", false, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
    // fails the check below.
    bool integral = !c.integral;
    EXPECT_EQ(isJsonNumber(c.text, &integral), c.number) << c.text;
    if (c.number) {
      EXPECT_EQ(integral, c.integral) << c.text;
    }
  }
  // A number too large is still a JSON number and becomes an infinity, while the word "Infinity"
  // is outside the grammar and gives no value.
  EXPECT_EQ(tryParseJsonNumber("1e400"), kInf);
  EXPECT_TRUE(std::signbit(*tryParseJsonNumber("-1e-400")));
  EXPECT_FALSE(tryParseJsonNumber("Infinity"));
}

// The shortest text must read back as the same double, and be no longer than what to_chars finds shortest.
TEST(NumberText, RandomShortestTextRoundTrips) {
  std::mt19937_64 random(20240101);
  for (int i = 0; i < 200000; ++i) {
    // Raw bits spread the values over all exponents, subnormals included; NaN and infinities are
    // dropped before the price substitution.
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    if (!std::isfinite(value)) continue;
    // Even rounds use whole cents from 0.00 to 999999.99 instead of the raw bits.
    if (i % 2 == 0) value = static_cast<double>(static_cast<int64_t>(bits % 100000000)) / 100.0;  // prices
    std::string text = shortestText(value);
    double back = 0.0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    ASSERT_EQ(ptr, text.data() + text.size()) << text;
    ASSERT_EQ(back, value) << text;
    ASSERT_EQ(std::signbit(back), std::signbit(value)) << text;
    ASSERT_EQ(parseDouble(text), value) << text;
    ShortestDigits d = shortestDigits(value);
    char reference[32];
    auto end = std::to_chars(reference, reference + sizeof(reference), value, std::chars_format::scientific).ptr;
    std::string refDigits;
    for (const char* p = reference; p < end && *p != 'e'; ++p) {
      if (*p >= '0' && *p <= '9') refDigits += *p;
    }
    while (refDigits.size() > 1 && refDigits.back() == '0') refDigits.pop_back();
    // With a single reference digit the digits may differ, since two-digit text can be nearer the
    // value: "4.9" against "5" for the smallest subnormal. Only the length is then bounded, at
    // two.
    if (refDigits.size() > 1) {
      ASSERT_EQ(d.digits, refDigits) << text;
    }
    ASSERT_LE(d.digits.size(), 2u > refDigits.size() ? 2u : refDigits.size()) << text;
  }
}

// Digits and decimal exponent as std::to_chars finds them shortest, in the 0.d1d2... x 10^e layout.
ShortestDigits referenceDigits(double value) {
  char text[32];
  // The sign is dropped, so `negative` stays false and callers compare only digits and exponent.
  auto end = std::to_chars(text, text + sizeof(text), std::fabs(value), std::chars_format::scientific).ptr;
  ShortestDigits d;
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p != '.') d.digits += *p;
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  int exponent = 0;
  // std::from_chars takes no leading "+", which std::to_chars does write, so it is skipped; a "-"
  // is left in place.
  std::from_chars(p[1] == '+' ? p + 2 : p + 1, end, exponent);
  // Moving the point before the first digit adds one: 123.45 is written 1.2345e+02 and gives 3.
  d.exponent10 = exponent + 1;
  return d;
}

// Plain-range values (where prices live) against to_chars: few-decimal prices, arbitrary bit patterns and
// the neighbours of decimal boundaries.
TEST(NumberText, PlainRangeDigitsMatchToChars) {
  std::mt19937_64 random(7);
  std::vector<double> values;
  for (int i = 0; i < 300000; ++i) {
    const int decimals = static_cast<int>(random() % 13);
    const double scale = std::pow(10.0, decimals);
    values.push_back(static_cast<double>(random() % 10'000'000'000ULL) / scale);
    // One step of the exponent is 2^52 in the bits, so an offset below 2^57 spans 32 doublings:
    // from 0.001 up to just under 4294967.296, all inside the plain range.
    const double lowBits = std::bit_cast<double>(std::bit_cast<uint64_t>(1e-3) + random() % (1ULL << 57));
    values.push_back(lowBits);
  }
  for (double power = 1e-3; power < 1e7; power *= 10) {
    for (double start : {power, power * 1.5, power * 9.99, power * 0.1 * 3}) {
      double below = start, above = start;
      // Walks 50 adjacent doubles each way, where a digit search is most likely to slip by one
      // unit in the last place.
      for (int step = 0; step < 50; ++step) {
        values.push_back(below = std::nextafter(below, 0.0));
        values.push_back(above = std::nextafter(above, 1e300));
      }
    }
  }
  for (double value : values) {
    // The list also holds values outside the range, such as prices with no decimals up to
    // 9999999999. Inside it a single digit must match too, without the two-digit allowance of the
    // test above.
    if (!(value >= 1e-3 && value < 1e7)) continue;
    const ShortestDigits expected = referenceDigits(value);
    const ShortestDigits actual = shortestDigits(value);
    ASSERT_EQ(actual.digits, expected.digits) << shortestText(value);
    ASSERT_EQ(actual.exponent10, expected.exponent10) << shortestText(value);
  }
}

}  // namespace
}  // namespace marovex::common
