/*
 * Checks the bar series through its public interface: number kind, time order, indexing, error
 * texts and the double values kept beside the bars. Small helpers build one-minute bars from an
 * end time in milliseconds and turn a thrown exception into its text, so that exact messages can
 * be compared. The later tests change a series step by step and compare the value arrays and block
 * summaries after the changes, while the last one checks that the caller's vector becomes the
 * storage.
 */
#include "market/bar/base_bar_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace marovex::market {
namespace {

const Duration kMinute = Duration::ofMinutes(1);
constexpr int64_t kStart = 1704067260000;  // 2024-01-01T00:01Z

ZonedDateTime at(int64_t millis) { return ZonedDateTime::ofEpochMilliUtc(millis); }

// One number serves as open, high, low, close and volume; the amount is absent. The text form
// keeps the close an exact decimal.
Bar decimalBar(int64_t endMillis, const char* close = "1.5") {
  const Num c = DecimalNum::valueOf(std::string_view(close));
  return Bar(kMinute, at(endMillis), c, c, c, c, c, std::nullopt);
}
// Uses the bar's double constructor, so every value is a DoubleNum and a series built from this
// bar takes the double kind.
Bar doubleBar(int64_t endMillis, double close = 1.5) {
  return Bar(kMinute, at(endMillis), close, close, close, close, 1.0);
}
// Open, high, low and volume are never set and so stay absent, which makes low and high read as
// NaN in the series' value arrays.
Bar closeOnly(int64_t endMillis, std::optional<Num> close) {
  return BaseBar::builder().timePeriod(kMinute).endTime(at(endMillis)).closePrice(std::move(close)).build();
}

// A call that throws nothing yields "(no error)", so a missing exception shows up as a text
// mismatch. Only exceptions derived from std::exception are caught.
template <typename F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(BaseBarSeries, EmptySeries) {
  BaseBarSeries series({});
  EXPECT_EQ(series.getBarCount(), 0);
  EXPECT_EQ(series.getBeginIndex(), -1);
  EXPECT_EQ(series.getEndIndex(), -1);
  EXPECT_TRUE(series.isEmpty());
  EXPECT_EQ(series.getName(), "unnamed_series");
  EXPECT_EQ(series.getMaximumBarCount(), 2147483647);
  EXPECT_EQ(series.getRemovedBarsCount(), 0);
  EXPECT_THROW(series.getFirstBar(), std::out_of_range);
  // The begin index of an empty series is -1, and getFirstBar passes it straight to getBar, which
  // is why the message shows index -1.
  EXPECT_EQ(messageOf([&] { series.getFirstBar(); }), "Size of series: 0 bars, 0 bars removed, index = -1");
  EXPECT_EQ(messageOf([&] { series.getLastBar(); }), "Size of series: 0 bars, 0 bars removed, index = -1");
  EXPECT_EQ(series.numOf(int64_t{1}).kind(), NumKind::Decimal);
  EXPECT_EQ(series.getNumFunction().kind(), NumKind::Decimal);
}

TEST(BaseBarSeries, EmptySeriesIsDecimal) {
  BaseBarSeries series({});
  // The kind is settled at construction, even with no bars: a double bar is refused by an empty
  // series rather than turning it into a double one.
  EXPECT_EQ(messageOf([&] { series.addBar(doubleBar(kStart)); }),
            "Cannot add Bar with data type: DoubleNum to series with datatype: DecimalNum");
  EXPECT_TRUE(series.isEmpty());
  series.addBar(decimalBar(kStart));
  EXPECT_EQ(series.getBarCount(), 1);
}

TEST(BaseBarSeries, KindFromFirstClose) {
  BaseBarSeries doubles({doubleBar(kStart)});
  EXPECT_EQ(doubles.numOf(0.5).kind(), NumKind::Double);
  EXPECT_EQ(messageOf([&] { doubles.addBar(decimalBar(kStart + 60000)); }),
            "Cannot add Bar with data type: DecimalNum to series with datatype: DoubleNum");
  // Only the close decides: a decimal volume is fine in a double series.
  doubles.addBar(Bar(kMinute, at(kStart + 60000), DoubleNum::valueOf(1.0), std::nullopt, std::nullopt,
                     DoubleNum::valueOf(1.0), DecimalNum::valueOf(int32_t{5}), std::nullopt));
  EXPECT_EQ(doubles.getBarCount(), 2);
  // Absent and NaN closes fit any series.
  doubles.addBar(closeOnly(kStart + 120000, std::nullopt));
  doubles.addBar(closeOnly(kStart + 180000, NaN::instance()));
  EXPECT_EQ(doubles.getEndIndex(), 3);

  // The first placeholder is the first bar's close kind, whichever bar fails.
  EXPECT_EQ(messageOf([] { BaseBarSeries({decimalBar(kStart), doubleBar(kStart + 60000)}); }),
            "Num implementation of bars: DecimalNum does not match to Num implementation of bar series: DecimalNum");
  EXPECT_EQ(messageOf([] { BaseBarSeries({doubleBar(kStart), decimalBar(kStart + 60000)}); }),
            "Num implementation of bars: DoubleNum does not match to Num implementation of bar series: DoubleNum");
  // The NaN close is skipped when the factory is chosen, so the second bar makes the series
  // double. The message still quotes the first bar's close, hence NaN, although the third bar is
  // the one that fails.
  EXPECT_EQ(messageOf([] { BaseBarSeries({closeOnly(kStart, NaN::instance()), doubleBar(kStart + 60000),
                                          decimalBar(kStart + 120000)}); }),
            "Num implementation of bars: NaN does not match to Num implementation of bar series: DoubleNum");
  // A first bar without a usable close leaves the choice to the next one.
  BaseBarSeries later({closeOnly(kStart, std::nullopt), doubleBar(kStart + 60000)});
  EXPECT_EQ(later.getNumFunction().kind(), NumKind::Double);
}

TEST(BaseBarSeries, DecimalSeriesFactoryFollowsFirstClosePrecision) {
  const Num close = DecimalNum::valueOf(Decimal::parse("12"));  // precision setting 2
  BaseBarSeries series({Bar(kMinute, at(kStart), close, close, close, close, close, std::nullopt)});
  // The factory comes from the close with its precision of 2, so 123.5 is rounded to two
  // significant digits, 1.2E+2.
  EXPECT_EQ(series.numOf(123.5).toString(), "1.2E+2");
}

TEST(BaseBarSeries, AddAppendsStrictlyLaterBars) {
  BaseBarSeries series({decimalBar(kStart)});
  // An equal end time is refused too, since the new bar must end strictly after the last one.
  EXPECT_EQ(messageOf([&] { series.addBar(decimalBar(kStart)); }),
            "Cannot add a bar with end time:2024-01-01T00:01Z[UTC] that is <= to series end time: "
            "2024-01-01T00:01Z[UTC]");
  EXPECT_EQ(series.getBarCount(), 1);
  // One millisecond later is enough; the series does not require bars to be a full period apart.
  series.addBar(decimalBar(kStart + 1));
  EXPECT_EQ(series.getBarCount(), 2);
  EXPECT_EQ(series.getEndIndex(), 1);
  EXPECT_EQ(series.getLastBar().getEndTime(), at(kStart + 1));
  EXPECT_THROW(series.addBar(decimalBar(kStart - 60000)), std::invalid_argument);
}

TEST(BaseBarSeries, ReplaceOverwritesTheLastBar) {
  BaseBarSeries empty({});
  // With nothing to replace, the bar is appended as usual, and both indexes move from -1 to 0.
  empty.addBar(decimalBar(kStart), true);
  EXPECT_EQ(empty.getBeginIndex(), 0);
  EXPECT_EQ(empty.getEndIndex(), 0);

  BaseBarSeries series({decimalBar(kStart), decimalBar(kStart + 60000)});
  series.addBar(decimalBar(kStart - 600000, "7"), true);  // earlier than the bar it replaces: no time test
  EXPECT_EQ(series.getBarCount(), 2);
  EXPECT_EQ(series.getEndIndex(), 1);
  EXPECT_EQ(series.getLastBar().getClosePrice()->toString(), "7");
  EXPECT_EQ(series.getFirstBar().getClosePrice()->toString(), "1.5");
  // The kind is tested before the replace branch, so the refused bar leaves the last close at 7.
  EXPECT_THROW(series.addBar(doubleBar(kStart + 120000), true), std::invalid_argument);
  EXPECT_EQ(series.getLastBar().getClosePrice()->toString(), "7");
}

TEST(BaseBarSeries, GetBarOutOfRange) {
  BaseBarSeries series({decimalBar(kStart), decimalBar(kStart + 60000)});
  EXPECT_EQ(series.getBar(1).getEndTime(), at(kStart + 60000));
  // The bar count, 2, is one past the last index. Nothing has been removed, so it is also the
  // stored position that fails the range test.
  EXPECT_EQ(messageOf([&] { series.getBar(series.getBarCount()); }),
            "Size of series: 2 bars, 0 bars removed, index = 2");
  EXPECT_EQ(messageOf([&] { series.getBar(-1); }), "Size of series: 2 bars, 0 bars removed, index = -1");
  EXPECT_THROW(series.getBar(-1), std::out_of_range);
}

// The values beside each bar follow every change of the series: construction, append and replace.
TEST(BaseBarSeries, BarValuesFollowTheBars) {
  // Parameters run low, high, close, while the bar takes open, high, low, close; the close doubles
  // as the open.
  auto bar = [](int64_t endMillis, const char* low, const char* high, const char* close) {
    auto num = [](const char* text) { return DecimalNum::valueOf(std::string_view(text)); };
    return Bar(kMinute, at(endMillis), num(close), num(high), num(low), num(close), num("1"), std::nullopt);
  };
  BaseBarSeries series({bar(kStart, "0.1", "0.3", "0.2")});
  series.addBar(bar(kStart + 60000, "1.25", "2.5", "2"));
  series.addBar(closeOnly(kStart + 120000, DecimalNum::valueOf(std::string_view("9.75"))));
  struct Expected {
    int32_t index;
    int64_t beginMillis;
    double low, high, close;
  };
  const double absent = std::numeric_limits<double>::quiet_NaN();
  // Each begin is the end less one minute: the bar ending at kStart begins at kStart - 60000. The
  // third bar has only a close, so its low and high are expected to be absent.
  for (const Expected& e : std::vector<Expected>{{0, kStart - 60000, 0.1, 0.3, 0.2},
                                                 {1, kStart, 1.25, 2.5, 2},
                                                 {2, kStart + 60000, absent, absent, 9.75}}) {
    const BarValues v = series.getBarValues(e.index);
    EXPECT_EQ(v.beginMillis, e.beginMillis) << e.index;
    EXPECT_EQ(v.beginMillis, series.getBar(e.index).getBeginTime().toEpochMilli()) << e.index;
    for (auto [got, want] : {std::pair{v.low, e.low}, {v.high, e.high}, {v.close, e.close}}) {
      // NaN compares unequal to itself, so an absent value needs a test of its own.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << e.index;
      } else {
        EXPECT_EQ(got, want) << e.index;
      }
    }
  }
  series.addBar(bar(kStart - 600000, "3", "4", "3.5"), true);
  EXPECT_EQ(series.getBarValues(2).close, 3.5);
  // The replacement ends 600000 ms before kStart and lasts 60000 ms, so it begins at kStart -
  // 660000, while its index stays 2.
  EXPECT_EQ(series.getBarValues(2).beginMillis, kStart - 660000);
  EXPECT_EQ(messageOf([&] { series.getBarValues(3); }), "Size of series: 3 bars, 0 bars removed, index = 3");
  EXPECT_EQ(messageOf([&] { series.getBarValues(-1); }), "Size of series: 3 bars, 0 bars removed, index = -1");

  // The column view holds the very same values, bar by bar.
  const BaseBarSeries::ValueColumns columns = series.getValueColumns();
  ASSERT_EQ(columns.beginMillis.size(), 3u);
  // No bar has been removed, so array element k belongs to index k.
  for (int32_t i = 0; i < 3; ++i) {
    const BarValues v = series.getBarValues(i);
    const auto k = static_cast<size_t>(i);
    EXPECT_EQ(columns.beginMillis[k], v.beginMillis) << i;
    for (auto [got, want] : {std::pair{columns.lows[k], v.low}, {columns.highs[k], v.high},
                             {columns.closes[k], v.close}}) {
      EXPECT_EQ(std::isnan(got), std::isnan(want)) << i;
      if (!std::isnan(want)) {
        EXPECT_EQ(got, want) << i;
      }
    }
  }
}

// Each block of bars has its least low and greatest high, NaN as soon as one of them is NaN, through
// construction, append and replace of the last bar.
TEST(BaseBarSeries, BlockSummariesFollowTheBars) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto bar = [](int64_t i, double low, double high) {
    return Bar(kMinute, at(kStart + i * 60000), low, high, low, high, 1.0);
  };
  std::vector<Bar> bars;
  // Lows cycle from 100 down to 96 and highs climb from 110 to 128. Nineteen bars make two full
  // blocks and a last one of three.
  for (int64_t i = 0; i < 19; ++i) bars.push_back(bar(i, 100.0 - static_cast<double>(i % 5), 110.0 + static_cast<double>(i)));
  // Only the low is NaN, so block 1 must lose its low and still report a high.
  bars[11] = bar(11, nan, 111);
  BaseBarSeries series(std::move(bars));
  auto check = [&series](std::vector<std::pair<double, double>> want) {
    const BaseBarSeries::ValueColumns c = series.getValueColumns();
    ASSERT_EQ(c.blockLows.size(), want.size());
    ASSERT_EQ(c.blockHighs.size(), want.size());
    for (size_t b = 0; b < want.size(); ++b) {
      SCOPED_TRACE(b);
      EXPECT_EQ(std::isnan(c.blockLows[b]), std::isnan(want[b].first));
      if (!std::isnan(want[b].first)) {
        EXPECT_EQ(c.blockLows[b], want[b].first);
      }
      EXPECT_EQ(c.blockHighs[b], want[b].second);
    }
  };
  static_assert(BaseBarSeries::kValueBlock == 8);
  // Block 0 has its low of 96 at bar 4 and its high of 117 at bar 7. Block 1 has no usable low but
  // reaches 125 at bar 15. Block 2 holds bars 16 to 18, with lows 99, 98, 97 and a top high of
  // 128.
  check({{96, 117}, {nan, 125}, {97, 128}});
  series.addBar(bar(19, 90, 130));
  // Bar 19 joins block 2 and sets both of its extremes.
  check({{96, 117}, {nan, 125}, {90, 130}});
  series.addBar(bar(19, 99, 120), true);  // the last bar replaced: its block is worked out anew
  // The 90 and 130 of the replaced bar must vanish, which brings back 97 and 128 from bar 18.
  check({{96, 117}, {nan, 125}, {97, 128}});
  // Bars 20 to 23 fill block 2 without changing its extremes, and bar 24 opens block 3 on its own.
  for (int64_t i = 20; i < 25; ++i) series.addBar(bar(i, 100, 100));
  check({{96, 117}, {nan, 125}, {97, 128}, {100, 100}});
}

TEST(BaseBarSeries, AdoptsTheBarList) {
  std::vector<Bar> bars;
  // Room for eight bars means the later append does not reallocate, so the storage address can be
  // compared again after it.
  bars.reserve(8);
  bars.push_back(decimalBar(kStart));
  const Bar* storage = bars.data();
  BaseBarSeries series(std::move(bars));
  EXPECT_EQ(series.getBarData().data(), storage);
  series.addBar(decimalBar(kStart + 60000));
  EXPECT_EQ(series.getBarData().data(), storage);
  EXPECT_EQ(series.getBarData().size(), 2u);
  // getBar answers a reference into the storage itself, not a copy.
  EXPECT_EQ(&series.getBar(1), &series.getBarData()[1]);
}

}  // namespace
}  // namespace marovex::market
