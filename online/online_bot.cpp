/*
 * Answers the engine's questions from two sources: the flag methods return what `updateSignal`
 * last stored, while `buy` and `sell` go to the bot process through the client. `updateSignal`
 * therefore has to run for a bar before the flags are asked about it.
 */
#include "online/online_bot.h"

#include <stdexcept>
#include <utility>

namespace marovex::online {

namespace {

constexpr int32_t kBuy = 1;
constexpr int32_t kSell = 2;

}  // namespace

OnlineBot::OnlineBot(std::unique_ptr<OnlineGrpcClient> client) : client_(std::move(client)) {
  if (!client_) throw std::invalid_argument("A live bot needs a client");
}

void OnlineBot::init(const std::map<std::string, std::string>& /*params*/) {}

bool OnlineBot::isBuy(int32_t /*idx*/) { return isBuy_; }
bool OnlineBot::isSell(int32_t /*idx*/) { return isSell_; }
bool OnlineBot::isCloseBuyPosition(int32_t /*idx*/) { return isCloseBuyPosition_; }
bool OnlineBot::isCloseSellPosition(int32_t /*idx*/) { return isCloseSellPosition_; }

domain::TradeMetadata OnlineBot::buy(int32_t idx) { return tradeMetadataOf(idx, kBuy); }
domain::TradeMetadata OnlineBot::sell(int32_t idx) { return tradeMetadataOf(idx, kSell); }

void OnlineBot::updateSignal(int32_t idx) {
  const auto response = client_->getSignal(idx);
  const auto& signal = response.signal();
  // Reached only once `getSignal` has returned, so a throw changes no flag.
  isBuy_ = signal.isbuy();
  isSell_ = signal.issell();
  isCloseBuyPosition_ = signal.isclosebuy();
  isCloseSellPosition_ = signal.isclosesell();
}

domain::TradeMetadata OnlineBot::tradeMetadataOf(int32_t idx, int32_t tradeType) {
  const auto response = client_->getTradeMetadata(idx, tradeType);
  const auto& details = response.trademetadata();
  // An answer without details reads as zero numbers and an empty log, not as a failure.
  return domain::TradeMetadata(details.price(), details.amount(), details.takeprofitprice(),
                               details.takestoplossprice(), details.tradelog(), details.waitingminutes());
}

}  // namespace marovex::online
