#pragma once
// The live run's signal connection to its bot: one live channel to the bot's address (plaintext, largest
// inbound message, 10 s keep-alive) and the run's id on the bot, sent with every request. Makes the two
// per-candle calls; each waits at most `callTimeout` and throws protocol::StatusError when it fails.
// Nothing is retried: the caller decides. Making a client does not contact the bot. `cancelCalls` (any
// thread) cuts short a call in flight and fails every later one: these calls place no order, so a run
// that stops need not wait for them.
//
// Owned by the run's `OnlineBot` and called from the run's stream thread.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "online/live_call_timeouts.h"
#include "protocol/bot_client.h"
#include "protocol/coin_service.pb.h"

namespace marovex::online {

class OnlineGrpcClient {
 public:
  OnlineGrpcClient(const std::string& address, std::string onlineId,
                   std::chrono::milliseconds callTimeout = LiveCallTimeouts::fromSettings().call);

  grpc::service::generated::GetSignalResponse getSignal(int32_t idx) const;
  // `tradeType` 1 asks for a buy, 2 for a sell.
  grpc::service::generated::GetTradeMetadataResponse getTradeMetadata(int32_t idx, int32_t tradeType) const;

  const std::string& getOnlineId() const noexcept { return onlineId_; }

  // From now on the calls fail with CANCELLED "Thread interrupted"; one in flight ends at once.
  void cancelCalls() noexcept { cancel_.request_stop(); }

 private:
  protocol::BotClient client_;
  std::string onlineId_;
  std::stop_source cancel_;
};

}  // namespace marovex::online
