/*
 * Checks the lookup of a bar by time and the defaults a bot inherits. The lookup runs on hand-made
 * series of one-minute bars counted from the epoch, one without holes and one with a hole, so
 * times and indexes can be compared directly. A minimal subclass stands in for a real bot.
 */
#include "market/domain/base_bot.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace marovex::domain {
namespace {

constexpr int64_t kMinute = 60'000;

// The bar covers beginMinute to beginMinute + 1, so neighbouring bars share a boundary instant.
market::Bar minuteBar(int64_t beginMinute) {
  return market::Bar(common::Duration::ofMinutes(1), common::ZonedDateTime::ofEpochMilliUtc((beginMinute + 1) * kMinute),
                     1.0, 2.0, 0.5, 1.5, 10.0);
}

market::BaseBarSeries seriesOfMinutes(std::initializer_list<int64_t> beginMinutes) {
  std::vector<market::Bar> bars;
  for (int64_t m : beginMinutes) bars.push_back(minuteBar(m));
  return market::BaseBarSeries(std::move(bars));
}

// Implements just the pure virtual operations, leaving the close signals at their defaults;
// addChart() reaches the protected list.
class TestBot : public BaseBot {
 public:
  TradeMetadata buy(int32_t) override { return {}; }
  void init(const std::map<std::string, std::string>&) override {}
  bool isBuy(int32_t) override { return false; }
  bool isSell(int32_t) override { return false; }
  TradeMetadata sell(int32_t) override { return {}; }
  void addChart() { chartList.emplace_back("c"); }
};

TEST(BaseBot, IndexOfBarByTime) {
  const market::BaseBarSeries tenBars = seriesOfMinutes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  const market::BaseBarSeries withGap = seriesOfMinutes({0, 1, 3});
  struct Case {
    const char* what;
    // A reference, so the series declared above must outlive the cases.
    const market::BaseBarSeries& series;
    int64_t time;
    int32_t index;
  };
  // Both ends of a bar count as inside, so minute 5 belongs to bars 4 and 5, and the order of the
  // search decides. In the series with a hole, bars cover minutes 0 to 2 and 3 to 4: 2.5 is in
  // none, and just after 3 gives index 2, the position in the list and not the minute.
  const std::vector<Case> cases = {
      {"start of the first bar", tenBars, 0, 0},
      {"boundary of bars 0 and 1 gives the first", tenBars, kMinute, 0},
      {"boundary of bars 4 and 5: the search reaches 4 first", tenBars, 5 * kMinute, 4},
      {"inside the last bar", tenBars, 9 * kMinute + kMinute / 2, 9},
      {"end of the last bar", tenBars, 10 * kMinute, 9},
      {"boundary of bars 8 and 9 gives the last", tenBars, 9 * kMinute, 9},
      {"inside bar 6", tenBars, 6 * kMinute + 1, 6},
      {"just after the series", tenBars, 10 * kMinute + 1, -1},
      {"before the series", tenBars, -1, -1},
      {"in a gap", withGap, 2 * kMinute + kMinute / 2, -1},
      {"after a gap", withGap, 3 * kMinute + 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseBot::getIndexOfBarSeriesByTime(c.series, c.time), c.index) << c.what;
  }
}

TEST(BaseBot, IndexOfBarByTimeNeedsBars) {
  const market::BaseBarSeries empty(std::vector<market::Bar>{});
  EXPECT_THROW(BaseBot::getIndexOfBarSeriesByTime(empty, 0), std::out_of_range);
}

TEST(BaseBot, DefaultsAndTheSameChartList) {
  TestBot bot;
  EXPECT_FALSE(bot.isCloseBuyPosition(3));
  EXPECT_FALSE(bot.isCloseSellPosition(3));
  EXPECT_TRUE(bot.getChartList().empty());
  // The address is kept to show that a chart added later appears in the same list, not in a new
  // copy.
  const std::vector<chart::Chart>* list = &bot.getChartList();
  bot.addChart();
  EXPECT_EQ(&bot.getChartList(), list);
  EXPECT_EQ(bot.getChartList().size(), 1U);
}

}  // namespace
}  // namespace marovex::domain
