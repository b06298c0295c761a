#include "market/exchange-client/time_frame.h"

#include <gtest/gtest.h>

namespace marovex::market {
namespace {

TEST(TimeFrame, EachFrameHasTheRestIntervalOfItsCodeAndIsFoundBothWays) {
  ASSERT_EQ(timeFrames().size(), 16u);
  for (const TimeFrame& frame : timeFrames()) {
    // The REST interval named like the frame, but for "1mo": the API's "1M" is a calendar month.
    const auto named = frame.code == "1mo" ? std::nullopt : CandlestickInterval::fromString(frame.code);
    EXPECT_EQ(frame.restInterval, named) << frame.code;
    EXPECT_EQ(findTimeFrame(frame.code), &frame) << frame.code;
    EXPECT_EQ(findTimeFrame(frame.duration()), &frame) << frame.code;
  }
  EXPECT_EQ(findTimeFrame("1M"), nullptr);
  EXPECT_EQ(findTimeFrame(common::Duration::ofMinutes(10)), nullptr);
  EXPECT_EQ(findTimeFrame(common::Duration::ofSeconds(119))->code, "1m");
}

}  // namespace
}  // namespace marovex::market
