/*
 * Tests the search for holes, the sort by end time and the repair built on both. Small helpers
 * make bars that differ in end time, open price and period, so a bar can be recognised by its open
 * price after it was moved or copied. The tests of the repair use a fixture that captures its log,
 * because the warnings are part of the expected result.
 */
#include "market/bar/bar_series_fixing.h"

#include "testing/support/log_capture.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/logging.h"
#include "market/bar/bar_series_utils.h"

namespace marovex::market {
namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t k1000 = 1'704'103'200'000;  // 2024-01-01 10:00 UTC

// Building from text keeps the decimal exact, so a test can compare `toString` with the very text
// it passed in.
Num dec(const char* text) { return DecimalNum::valueOf(std::string_view(text)); }

// The other figures are fixed and not zero, so a filled bar that wrongly kept the volume, amount
// or trade count of its source would be noticed.
Bar barEnding(int64_t endMilli, const char* open, Duration period = Duration::ofMinutes(1)) {
  return Bar(period, ZonedDateTime::ofEpochMilliUtc(endMilli), dec(open), dec("3"), dec("1"), dec("2.5"), dec("7"),
             dec("70"), 4);
}

std::shared_ptr<BaseBarSeries> seriesOf(std::vector<Bar> bars) {
  return std::make_shared<BaseBarSeries>(std::move(bars));
}

// The capture is a member, so it is in place before a test body runs and goes away with the
// fixture. It listens from trace level up, which lets a test claim that nothing at all was logged.
class BarSeriesFixingTest : public ::testing::Test {
 protected:
  std::vector<std::string> logLines() const { return capture_.linesWithLevel(); }

 private:
  testing::LogCapture capture_{spdlog::level::trace, "marovex.market.bar.BarSeriesFixing"};
};

std::vector<int64_t> endMillis(const std::vector<ZonedDateTime>& times) {
  std::vector<int64_t> out;
  for (const ZonedDateTime& t : times) out.push_back(t.toEpochMilli());
  return out;
}

TEST(BarSeriesUtils, FindMissingBars) {
  struct Case {
    const char* what;
    std::vector<Bar> bars;
    std::vector<int64_t> missing;
  };
  // A bar begins one period before its end. With ends at 10:00 and 10:04 the second begins at
  // 10:03, a gap of three minutes and three bars. An end at 10:03:30 means a begin at 10:02:30,
  // and the gap of 2.5 minutes is rounded up to three. In the last case the five-minute bar begins
  // at 10:15, so the gap after 10:01 takes 14 bars of one minute.
  const std::vector<Case> cases = {
      {"no hole", {barEnding(k1000, "1"), barEnding(k1000 + kMinute, "1")}, {}},
      {"three minutes", {barEnding(k1000, "1"), barEnding(k1000 + 4 * kMinute, "1")},
       {k1000 + kMinute, k1000 + 2 * kMinute, k1000 + 3 * kMinute}},
      {"hole of 2.5 minutes reaches past the next begin",
       {barEnding(k1000, "1"), barEnding(k1000 + 3 * kMinute + kMinute / 2, "1")},
       {k1000 + kMinute, k1000 + 2 * kMinute, k1000 + 3 * kMinute}},
      {"wrong order yields nothing", {barEnding(k1000 + 5 * kMinute, "1"), barEnding(k1000, "1")}, {}},
      {"hole at the end is no hole", {barEnding(k1000, "1")}, {}},
      {"first bar's period serves every hole",
       {barEnding(k1000, "1"), barEnding(k1000 + kMinute, "1", Duration::ofMinutes(1)),
        barEnding(k1000 + 20 * kMinute, "1", Duration::ofMinutes(5))},
       {k1000 + 2 * kMinute, k1000 + 3 * kMinute, k1000 + 4 * kMinute, k1000 + 5 * kMinute, k1000 + 6 * kMinute,
        k1000 + 7 * kMinute, k1000 + 8 * kMinute, k1000 + 9 * kMinute, k1000 + 10 * kMinute, k1000 + 11 * kMinute,
        k1000 + 12 * kMinute, k1000 + 13 * kMinute, k1000 + 14 * kMinute, k1000 + 15 * kMinute}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(endMillis(BarSeriesUtils::findMissingBars(BaseBarSeries(c.bars))), c.missing) << c.what;
  }
  EXPECT_TRUE(BarSeriesUtils::findMissingBars(BaseBarSeries({})).empty());
}

TEST(BarSeriesUtils, FindMissingBarsFailures) {
  // This bar comes last and directly after its neighbour, so the failure shows that prices are
  // checked even where no hole follows.
  const Bar noOpen(Duration::ofMinutes(1), ZonedDateTime::ofEpochMilliUtc(k1000), std::nullopt, dec("1"), dec("1"),
                   dec("1"), dec("1"), dec("1"), 0);
  EXPECT_THROW(BarSeriesUtils::findMissingBars(BaseBarSeries({barEnding(k1000 - kMinute, "1"), noOpen})),
               MissingValueError);
  // A zero period would never close the hole.
  const Bar zeroPeriod = barEnding(k1000, "1", Duration::ofMinutes(0));
  EXPECT_THROW(BarSeriesUtils::findMissingBars(BaseBarSeries({zeroPeriod, barEnding(k1000 + 4 * kMinute, "1")})),
               std::invalid_argument);
  // Forty years of 525,600 minutes are about 21 million bars, above the limit of 20 million. The
  // count is known before the first end time of the hole is stored, so the test stays quick.
  EXPECT_THROW(BarSeriesUtils::findMissingBars(
                   BaseBarSeries({barEnding(k1000, "1"), barEnding(k1000 + int64_t{40} * 525'600 * kMinute, "1")})),
               std::length_error);
}

TEST(BarSeriesUtils, SortBarsKeepsEqualEndTimes) {
  // The bars opening at "1" and "3" share an end time and must keep that order. The ends run 2, 0,
  // 2, 1, which is more than two sorted runs, so this input takes the path of the full stable
  // sort.
  std::vector<Bar> bars = {barEnding(k1000 + 2 * kMinute, "1"), barEnding(k1000, "2"), barEnding(k1000 + 2 * kMinute, "3"),
                           barEnding(k1000 + kMinute, "4")};
  BarSeriesUtils::sortBars(bars);
  std::vector<std::string> opens;
  for (const Bar& bar : bars) opens.push_back(bar.getOpenPrice()->toString());
  EXPECT_EQ(opens, (std::vector<std::string>{"2", "4", "1", "3"}));
  // Two sorted runs: merged, the first run's bar first among equal end times.
  std::vector<Bar> runs = {barEnding(k1000, "1"), barEnding(k1000 + kMinute, "2"), barEnding(k1000, "3"),
                           barEnding(k1000 + kMinute, "4")};
  opens.clear();
  for (const Bar& bar : BarSeriesUtils::sortBars(runs)) opens.push_back(bar.getOpenPrice()->toString());
  EXPECT_EQ(opens, (std::vector<std::string>{"1", "3", "2", "4"}));
  std::vector<Bar> empty;
  EXPECT_TRUE(BarSeriesUtils::sortBars(empty).empty());
}

TEST_F(BarSeriesFixingTest, SeriesWithoutHoleOrBarsComesBackItself) {
  auto whole = seriesOf({barEnding(k1000, "1"), barEnding(k1000 + kMinute, "1")});
  // Comparing the pointers proves that the same series comes back, not an equal copy.
  EXPECT_EQ(BarSeriesFixing::fixMissingBar(whole), whole);
  auto empty = seriesOf({});
  EXPECT_EQ(BarSeriesFixing::fixMissingBar(empty), empty);
  EXPECT_TRUE(logLines().empty());
}

TEST_F(BarSeriesFixingTest, FillsAHoleWithThePricesOfTheBarBefore) {
  auto input = seriesOf({barEnding(k1000, "1.25"), barEnding(k1000 + 4 * kMinute, "9")});
  auto fixed = BarSeriesFixing::fixMissingBar(input);
  // A failed check has to stop the test here and at the bar count below, since the loop reads bars
  // by index.
  ASSERT_NE(fixed, input);
  EXPECT_EQ(input->getBarCount(), 2);
  ASSERT_EQ(fixed->getBarCount(), 5);
  EXPECT_EQ(fixed->getName(), "unnamed_series");
  // Indexes 0 and 4 are the real bars; the three between them are filled. Prices come from the bar
  // at 10:00, while volume, amount and trades start from zero.
  for (int32_t i = 1; i <= 3; ++i) {
    const Bar& bar = fixed->getBar(i);
    EXPECT_EQ(bar.getEndTime().toEpochMilli(), k1000 + i * kMinute);
    EXPECT_EQ(bar.getTimePeriod(), Duration::ofMinutes(1));
    EXPECT_EQ(bar.getOpenPrice()->toString(), "1.25");
    EXPECT_EQ(bar.getHighPrice()->toString(), "3");
    EXPECT_EQ(bar.getLowPrice()->toString(), "1");
    EXPECT_EQ(bar.getClosePrice()->toString(), "2.5");
    EXPECT_EQ(bar.getVolume()->toString(), "0.0");
    EXPECT_EQ(bar.getAmount()->toString(), "0.0");
    EXPECT_EQ(bar.getTrades(), 0);
  }
  EXPECT_EQ(fixed->getBar(4).getOpenPrice()->toString(), "9");
  EXPECT_EQ(logLines(), (std::vector<std::string>{"warning missing bar: 2024-01-01-10-01",
                                                  "warning missing bar: 2024-01-01-10-02",
                                                  "warning missing bar: 2024-01-01-10-03",
                                                  "warning We will try to replace it by the previous bar"}));
}

TEST_F(BarSeriesFixingTest, HoleEndingInsideTheNextBar) {
  // The third filled bar looks for a source at 10:02, which lies before the real bar begins at
  // 10:02:30, so it repeats the filled bar before it and opens at "1".
  auto fixed = BarSeriesFixing::fixMissingBar(
      seriesOf({barEnding(k1000, "1"), barEnding(k1000 + 3 * kMinute + kMinute / 2, "9")}));
  ASSERT_EQ(fixed->getBarCount(), 5);
  // Sorted by end time: the third filled bar (10:03) ends after the real bar that begins 10:02:30.
  EXPECT_EQ(fixed->getBar(3).getEndTime().toEpochMilli(), k1000 + 3 * kMinute);
  EXPECT_EQ(fixed->getBar(3).getOpenPrice()->toString(), "1");
  EXPECT_EQ(fixed->getBar(4).getOpenPrice()->toString(), "9");
}

TEST_F(BarSeriesFixingTest, RepeatedStretchIsFilledTwice) {
  // The third bar goes back in time, which is no hole, so the two forward gaps give three missing
  // bars each: 6 filled and 4 real make 10.
  auto input = seriesOf({barEnding(k1000, "1"), barEnding(k1000 + 4 * kMinute, "9"), barEnding(k1000, "1"),
                         barEnding(k1000 + 4 * kMinute, "9")});
  auto fixed = BarSeriesFixing::fixMissingBar(input);
  ASSERT_EQ(fixed->getBarCount(), 10);
  // Minutes after `k1000`; each end time occurs twice because the stretch does. The last two are
  // the real bars that open at "9".
  const std::vector<int64_t> ends = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
  for (int32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(fixed->getBar(i).getEndTime().toEpochMilli(), k1000 + ends[static_cast<size_t>(i)] * kMinute) << i;
    EXPECT_EQ(fixed->getBar(i).getOpenPrice()->toString(), i >= 8 ? "9" : "1") << i;
  }
  // Six missing bars give a line each, and the closing message is the seventh.
  EXPECT_EQ(logLines().size(), 7U);
}

TEST_F(BarSeriesFixingTest, FilledBarsTakeTheFirstBarsPeriod) {
  // The two-minute bar ends at 10:04 and so begins at 10:02, which leaves one minute after 10:01.
  // The one filled bar takes its period from the first bar but its prices from the second, the
  // nearest before the hole.
  auto fixed = BarSeriesFixing::fixMissingBar(seriesOf({barEnding(k1000, "1"), barEnding(k1000 + kMinute, "2"),
                                                        barEnding(k1000 + 4 * kMinute, "9", Duration::ofMinutes(2))}));
  ASSERT_EQ(fixed->getBarCount(), 4);
  EXPECT_EQ(fixed->getBar(2).getTimePeriod(), Duration::ofMinutes(1));
  EXPECT_EQ(fixed->getBar(2).getEndTime().toEpochMilli(), k1000 + 2 * kMinute);
  EXPECT_EQ(fixed->getBar(2).getOpenPrice()->toString(), "2");
}

}  // namespace
}  // namespace marovex::market
