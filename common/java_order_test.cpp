#include "common/java_order.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

int sign(int v) { return (v > 0) - (v < 0); }

TEST(JavaOrder, DoublesInTheirTotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> ordered = {-inf, -1.5, -0.0, 0.0, 1e-300, 2.0, inf, nan};
  for (size_t i = 0; i < ordered.size(); ++i) {
    for (size_t j = 0; j < ordered.size(); ++j) {
      EXPECT_EQ(sign(compareDoubleTotal(ordered[i], ordered[j])), (i > j) - (i < j)) << i << " vs " << j;
    }
  }
  EXPECT_EQ(compareDoubleTotal(nan, -nan), 0);
}

TEST(JavaOrder, TextsByUtf16CodeUnits) {
  // U+FF21 (three UTF-8 bytes) comes after U+1F600 in UTF-16 order, though before it by code point.
  const std::string fullwidthA = "\xEF\xBC\xA1";
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string emojiLater = "\xF0\x9F\x98\x81";
  const struct {
    std::string a, b;
    int expected;
  } cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {"abc", "abd", -1},
      {"abc", "ab", 1},
      {"Z", "a", -1},
      {"\xC3\xA9", "z", 1},  // é after z
      {emoji, fullwidthA, -1},
      {"x" + emoji, "x" + fullwidthA, -1},
      {emoji, emojiLater, -1},
      {"\xED\x9F\xBF", emoji, -1},  // U+D7FF, the last character before the surrogates
      {"a\xFF", "a\xFE", 1},    // invalid bytes fall back to byte order
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compareUtf16(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compareUtf16(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace marovex::common
