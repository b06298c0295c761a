/*
 * Turns protocol candles into a shared bar series, one bar per candle in the order received; both
 * public overloads go through one template, which calls barOf for each candle.
 */
#include "market/domain/back_test_data.h"

#include "common/duration.h"
#include "common/zoned_date_time.h"

namespace marovex::domain {

namespace pb = ::marovex::grpc::service::generated;

namespace {

// A template because the protobuf repeated field and the vector are unrelated types; it needs only
// size() and iteration from them.
template <typename Candles>
BarSeriesPtr seriesOf(const Candles& candles) {
  std::vector<market::Bar> bars;
  bars.reserve(static_cast<size_t>(candles.size()));
  for (const pb::Candle& candle : candles) {
    bars.push_back(BackTestData::barOf(candle));
  }
  return std::make_shared<market::BaseBarSeries>(std::move(bars));
}

}  // namespace

market::Bar BackTestData::barOf(const pb::Candle& candle) {
  // The candle's duration is read as minutes and its end time as epoch milliseconds in UTC.
  return market::Bar(common::Duration::ofMinutes(candle.duration()),
                     common::ZonedDateTime::ofEpochMilliUtc(candle.endtime()), candle.open(), candle.high(),
                     candle.low(), candle.close(), candle.volume());
}

BarSeriesPtr BackTestData::fromCandles(const google::protobuf::RepeatedPtrField<pb::Candle>& candles) {
  return seriesOf(candles);
}

BarSeriesPtr BackTestData::fromCandles(const std::vector<pb::Candle>& candles) { return seriesOf(candles); }

}  // namespace marovex::domain
