#pragma once
// Test support: the answers that live-run tests give alike from their test bot. Header-only.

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

}  // namespace marovex::testing
