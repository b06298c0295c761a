#pragma once
// Starts one live run on a live-run pool thread: looks the coin up among the exchange's trading symbols,
// writes its precisions into the record's request, asks the bot to create the run and send its history
// (`CreateOnlineRun`), builds the series, the bot facade and the live-run service, installs the callbacks
// that keep the record current, and opens the candle stream. From then on the service drives the run on
// the stream's thread: its trades become the record's trade rows, a stop of trading a line of its note,
// and the stream's end the record's final state.
//
// A failed start-up is logged and leaves the record ERROR with the failure in its note; nothing is retried
// and a run the bot already created is not cancelled. A start-up whose stop is requested before its stream
// opens (no order exists yet) is cancelled, `CreateOnlineRun` included, and its record notes that it did
// not start. Used once, on one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "engine/trade.h"
#include "online/exchange_grpc_connector.h"
#include "online/live_run_settings.h"
#include "online/online_service.h"
#include "protocol/coin_service.pb.h"
#include "web/document/trade_point_dto.h"
#include "web/live/held_online.h"

namespace spdlog {
class logger;
}

namespace marovex::web {

class OnlineRunnable {
 public:
  // Asked, with the service built, whether its stream may open; the caller then owns the service (and
  // stops it when it stops). Answering false cancels the start-up.
  using Admission = std::function<bool(const std::shared_ptr<online::OnlineService>&)>;

  OnlineRunnable(std::shared_ptr<HeldOnline> online, online::LiveRunSettings settings);

  // The running service, whose stream is open; none when the start-up failed or was cancelled. Never
  // throws. The caller keeps the service for as long as its stream runs and destroys it off the stream's
  // thread.
  std::shared_ptr<online::OnlineService> run(std::stop_token stop = {}, const Admission& admit = {});

  // The bot's answer to creating the run of the record's request; a triggered `stop` cancels the call.
  grpc::service::generated::CreateOnlineResponse getCreateOnlineResponse(
      const online::ExchangeGrpcConnector& connector, std::stop_token stop = {}) const;

  // The record's row of one trade: prices, pnl and fee at the coin's price precision, the amount at its quantity
  // precision (the price precision when it has none), and the client ids of its orders.
  static TradePointDto createTradePointDto(const engine::Trade& trade, int32_t pricePrecision,
                                           int32_t quantityPrecision = -1);

 private:
  std::shared_ptr<online::OnlineService> start(const std::stop_token& stop, const Admission& admit);

  std::shared_ptr<HeldOnline> online_;
  online::LiveRunSettings settings_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace marovex::web
