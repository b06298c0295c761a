#pragma once
// The bot facade of a live run. Once per streamed candle the live-run service calls `updateSignal` with
// the index of the newest main-series bar; the four flags of that answer are kept and answer the engine's
// flag questions, whatever index they are asked with, until the next successful `updateSignal`. `buy` and
// `sell` ask the bot process for its order details each time (one call each). `init` sends nothing: the
// bot got its parameters when the run was created. The charts stay empty.
//
// The four flags start false; a failed `GetSignal` leaves them as they were. Call failures throw
// protocol::StatusError. Owns its client; used by the run's stream thread alone, so nothing is locked,
// except `cancelCalls`.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "market/domain/base_bot.h"
#include "online/online_grpc_client.h"

namespace marovex::online {

class OnlineBot : public domain::BaseBot {
 public:
  // Throws std::invalid_argument for an absent client.
  explicit OnlineBot(std::unique_ptr<OnlineGrpcClient> client);

  void init(const std::map<std::string, std::string>& params) override;
  bool isBuy(int32_t idx) override;
  bool isSell(int32_t idx) override;
  bool isCloseBuyPosition(int32_t idx) override;
  bool isCloseSellPosition(int32_t idx) override;
  // The bot's details with empty order ids: the order trader gives every order an id of its own.
  domain::TradeMetadata buy(int32_t idx) override;
  domain::TradeMetadata sell(int32_t idx) override;

  // One `GetSignal` call for bar `idx`; on success all four flags are replaced at once.
  void updateSignal(int32_t idx);
  // Fails the bot calls in flight and all later ones (see OnlineGrpcClient::cancelCalls). Any thread.
  void cancelCalls() noexcept { client_->cancelCalls(); }

 private:
  domain::TradeMetadata tradeMetadataOf(int32_t idx, int32_t tradeType);

  std::unique_ptr<OnlineGrpcClient> client_;
  bool isBuy_ = false;
  bool isSell_ = false;
  bool isCloseBuyPosition_ = false;
  bool isCloseSellPosition_ = false;
};

}  // namespace marovex::online
