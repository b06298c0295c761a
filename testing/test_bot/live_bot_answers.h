#pragma once
// Test support: the answers that live-run tests give alike from their test bot. Header-only.

#include <cstdint>

#include "protocol/coin_service.pb.h"

namespace marovex::testing {

// The order details of an entry: half a unit, take profit at 110, stop loss at 85, trade log "cross".
inline grpc::service::generated::GetTradeMetadataResponse entryDetails() {
  grpc::service::generated::GetTradeMetadataResponse answer;
  auto& details = *answer.mutable_trademetadata();
  details.set_amount(0.5);
  details.set_takeprofitprice(110);
  details.set_takestoplossprice(85);
  details.set_tradelog("cross");
  return answer;
}

// A BTCUSDT candle of `minutes` ending at `endTime` (epoch ms): opens and closes at `close`, one either side
// for high and low, volume 3.
inline grpc::service::generated::Candle liveCandle(int64_t minutes, int64_t endTime, double close) {
  grpc::service::generated::Candle c;
  c.set_symbol("BTCUSDT");
  c.set_duration(minutes);
  c.set_endtime(endTime);
  c.set_starttime(endTime - minutes * 60'000);
  c.set_open(close);
  c.set_high(close + 1);
  c.set_low(close - 1);
  c.set_close(close);
  c.set_volume(3);
  return c;
}

}  // namespace marovex::testing
