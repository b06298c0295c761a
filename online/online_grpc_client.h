#pragma once
// The live run's signal connection to its bot: one live channel to the bot's address (plaintext, largest
// inbound message, 10 s keep-alive) and the run's id on the bot, sent with every request. Makes the two
// per-candle calls; each waits at most `callTimeout` and throws protocol::StatusError when it fails.
// Nothing is retried: the caller decides. Making a client does not contact the bot.
//
// Immutable after construction; owned by the run's `OnlineBot` and called from the run's stream thread.

#include <chrono>
#include <cstdint>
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

 private:
  protocol::BotClient client_;
  std::string onlineId_;
};

}  // namespace marovex::online
