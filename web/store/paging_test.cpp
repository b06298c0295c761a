/*
 * Checks the range arithmetic and refusals of paging against a table, and the moving out of one
 * page on a plain vector.
 */
#include "web/store/paging.h"

#include <climits>
#include <numeric>
#include <optional>

#include <gtest/gtest.h>

namespace marovex::web {
namespace {

// The table holds what each page gives, or none where both pageRange and requirePage must throw.
// Lists of 0 items stand beside lists of 5 in the refused rows because the list's size must not
// decide a refusal.
TEST(Paging, PagesOfAListAndThePagesThatFail) {
  const struct {
    size_t items;
    int32_t page, pageSize;
    std::optional<PageRange> range;  // none: refused
  } cases[] = {
      {0, 1, 100, PageRange{0, 0}},
      {0, 2, 100, PageRange{0, 0}},  // past the end: empty
      {5, 1, 5, PageRange{0, 5}},
      {5, 2, 5, PageRange{5, 5}},  // starts exactly at the end
      {5, 3, 5, PageRange{5, 5}},
      {5, 2, 10, PageRange{5, 5}},
      {7, 2, 5, PageRange{5, 7}},
      {5, 1, 0, PageRange{0, 0}},
      {5, 9, 0, PageRange{0, 0}},
      {5, INT_MAX, INT_MAX, PageRange{5, 5}},  // would wrap to a small index in 32 bits
      // Refused alike whatever the list holds.
      {5, -3, 0, std::nullopt},
      {0, -3, 0, std::nullopt},
      {5, 0, 100, std::nullopt},
      {0, 0, 100, std::nullopt},
      {5, 1, -1, std::nullopt},
      {0, 1, -1, std::nullopt},
      {5, INT_MIN, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.items << " items, page " << c.page << ", size " << c.pageSize);
    if (c.range) {
      const PageRange got = pageRange(c.items, c.page, c.pageSize);
      EXPECT_EQ(got.from, c.range->from);
      EXPECT_EQ(got.to, c.range->to);
    } else {
      EXPECT_THROW(pageRange(c.items, c.page, c.pageSize), std::out_of_range);
      EXPECT_THROW(requirePage(c.page, c.pageSize), std::out_of_range);
    }
  }
}

TEST(Paging, TakePageMovesOutThePageItems) {
  std::vector<int> items(7);
  std::iota(items.begin(), items.end(), 0);
  // Every item equals its index, so the result names the range taken: page 2 of size 3 is 3 up to,
  // not including, 6.
  EXPECT_EQ(takePage(std::move(items), 2, 3), (std::vector<int>{3, 4, 5}));
}

}  // namespace
}  // namespace marovex::web
