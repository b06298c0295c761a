#pragma once
// The two directions between bars and the strategy protocol's candles. A backtest uploads its series as
// candles (`toCandleFrom`); a live run turns the candles its bot answers into double-valued series
// (`fromCandles`). Stateless; safe from any thread.

#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "market/bar/base_bar.h"
#include "market/domain/bar_series_map.h"
#include "protocol/coin_service.pb.h"

namespace marovex::engine {

class CandleConversion {
 public:
  // One double-valued bar per candle, in list order (nothing sorted, tested or dropped): period `duration`
  // minutes, end time `endTime` in UTC, open/high/low/close/volume from the candle. Throws
  // std::overflow_error for a duration or end time outside the time range.
  static domain::BarSeriesPtr fromCandles(
      const google::protobuf::RepeatedPtrField<grpc::service::generated::Candle>& candles);
  static domain::BarSeriesPtr fromCandles(const std::vector<grpc::service::generated::Candle>& candles);
  // The bar of one candle, as above.
  static market::Bar barOf(const grpc::service::generated::Candle& candle);

  // The candle of a bar: whole minutes of its period, begin and end in epoch ms, prices and volume as
  // doubles. Throws market::MissingValueError for a bar without a price or volume.
  static grpc::service::generated::Candle toCandleFrom(const market::Bar& bar);
};

}  // namespace marovex::engine
