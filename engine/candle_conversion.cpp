/*
 * Converts between protocol candles and market bars, one element at a time: both list overloads go
 * through one template that calls barOf, and toCandleFrom goes the other way.
 */
#include "engine/candle_conversion.h"

#include "common/duration.h"
#include "common/zoned_date_time.h"

namespace marovex::engine {

namespace pb = ::marovex::grpc::service::generated;

namespace {

// A template because the protobuf list and the vector share no base type; it needs only size() and
// iteration.
template <typename Candles>
domain::BarSeriesPtr seriesOf(const Candles& candles) {
  std::vector<market::Bar> bars;
  bars.reserve(static_cast<size_t>(candles.size()));
  for (const pb::Candle& candle : candles) bars.push_back(CandleConversion::barOf(candle));
  return std::make_shared<market::BaseBarSeries>(std::move(bars));
}

}  // namespace

domain::BarSeriesPtr CandleConversion::fromCandles(const google::protobuf::RepeatedPtrField<pb::Candle>& candles) {
  return seriesOf(candles);
}

domain::BarSeriesPtr CandleConversion::fromCandles(const std::vector<pb::Candle>& candles) {
  return seriesOf(candles);
}

market::Bar CandleConversion::barOf(const pb::Candle& candle) {
  // The candle's start time is not read: the bar is fixed by its period and end time.
  return market::Bar(common::Duration::ofMinutes(candle.duration()),
                     common::ZonedDateTime::ofEpochMilliUtc(candle.endtime()), candle.open(), candle.high(),
                     candle.low(), candle.close(), candle.volume());
}

pb::Candle CandleConversion::toCandleFrom(const market::Bar& bar) {
  pb::Candle candle;
  // Parts of a minute are lost, so a 90-second bar becomes a one-minute candle.
  candle.set_duration(bar.getTimePeriod().toMinutes());
  candle.set_starttime(bar.getBeginTime().toEpochMilli());
  candle.set_endtime(bar.getEndTime().toEpochMilli());
  // The high is checked first, so a bar without any prices is reported for that one.
  candle.set_high(market::requiredDouble(bar.highPtr(), "high price"));
  candle.set_open(market::requiredDouble(bar.openPtr(), "open price"));
  candle.set_close(market::requiredDouble(bar.closePtr(), "close price"));
  candle.set_low(market::requiredDouble(bar.lowPtr(), "low price"));
  candle.set_volume(market::requiredDouble(bar.volumePtr(), "volume"));
  return candle;
}

}  // namespace marovex::engine
