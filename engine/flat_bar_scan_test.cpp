/*
 * Checks the count of flagged bars against a table of ranges and masks over one hand-made flag
 * array.
 */
#include "engine/flat_bar_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace marovex::engine {
namespace {

TEST(FlatBarScan, CountSignalsCountsBarsWithABitOfTheMask) {
  std::vector<uint8_t> flags(37, 0);
  for (size_t i : {0u, 7u, 8u, 15u, 16u, 30u, 36u}) flags[i] = 1;
  for (size_t i : {3u, 8u, 20u, 35u}) flags[i] |= 2;
  flags[12] = 0x84;  // bits outside the mask only
  struct Case {
    int64_t from, limit;
    uint8_t mask;
    int64_t count;
  };
  // Bar 8 holds both bits and counts once, so mask 3 gives 7 + 4 - 1 = 10. The range 1 to 36 drops
  // bars 0 and 36, leaving 8, as `limit` is exclusive. Mask 0xFF adds bar 12.
  for (const Case& c : std::vector<Case>{{0, 37, 1, 7},
                                         {0, 37, 3, 10},
                                         {0, 37, 2, 4},
                                         {1, 36, 3, 8},
                                         {8, 9, 3, 1},
                                         {9, 9, 3, 0},
                                         {0, 37, 0x80, 1},
                                         {0, 37, 0xFF, 11}}) {
    EXPECT_EQ(flat_bars::countSignals(flags.data(), c.from, c.limit, c.mask), c.count)
        << c.from << ".." << c.limit << " mask " << int{c.mask};
  }
}

}  // namespace
}  // namespace marovex::engine
