/*
 * Stamps every request with the run's id and sends it through one bot client. Each call also
 * carries a token of the same stop source, so one `cancelCalls` reaches the call in flight and
 * those that follow.
 */
#include "online/online_grpc_client.h"

#include <utility>

#include "protocol/bot_channel.h"

namespace marovex::online {

namespace pb = ::marovex::grpc::service::generated;

OnlineGrpcClient::OnlineGrpcClient(const std::string& address, std::string onlineId,
                                   std::chrono::milliseconds callTimeout)
    : client_(protocol::createBotChannel(address, protocol::BotChannelKind::Live), callTimeout),
      onlineId_(std::move(onlineId)) {}

pb::GetSignalResponse OnlineGrpcClient::getSignal(int32_t idx) const {
  pb::GetSignalRequest request;
  request.set_onlineid(onlineId_);
  request.set_idx(idx);
  // Tokens taken before and after a stop share one state, so none misses it.
  return client_.getSignal(request, cancel_.get_token());
}

pb::GetTradeMetadataResponse OnlineGrpcClient::getTradeMetadata(int32_t idx, int32_t tradeType) const {
  pb::GetTradeMetadataRequest request;
  request.set_onlineid(onlineId_);
  request.set_tradetype(tradeType);
  request.set_idx(idx);
  return client_.getTradeMetadata(request, cancel_.get_token());
}

}  // namespace marovex::online
