#pragma once
// The live run of one bot on one coin: the run engine driven by the bot's candle stream instead of a loop
// over stored bars. For every candle it updates the series of the candle's time frame, asks the bot for its
// signal, checks the waiting entry or the open position at the exchange at most once every 30 seconds,
// runs the engine's entry step with the exchange order trader as its account, writes a heartbeat line at
// most once every 120 seconds, and last hands the coin's trades to the trade consumer. A candle whose
// handling fails is logged and its remaining steps skipped; the stream goes on.
//
// Order safety: the protective orders of a position are cancelled only once its exit was recorded. A cancel
// that is refused or fails is kept and tried again at every order check until the order is cancelled or the
// exchange reports it no longer open (or does not know it); until then no new position opens. A protective
// order that filled a part before it was cancelled or ended is taken for the reversal it is. The order
// check runs whatever the signal call does, asks each protective order on its own, and waits its 30 s also
// after a failure. A protective order found filled after its position was closed, or filled in part when its sibling filled, stops trading
// (EXIT): the exchange may hold a reversed position. One the exchange ended by itself, or no longer knows, closes the
// position at once; a part filled by a protective order is booked and only the rest is closed. A protective
// order's exit is booked at the average price its status reports ("avgPrice"), at its own price otherwise.
// When trading stops for good (EXIT) the notice consumer is told once, naming a position still open at the exchange, whose
// protective orders are still watched: once one fills, the exit is booked and the other cancelled; it is also
// told when a protective order filled after its position was closed, when an order may be at the exchange
// unconfirmed, and when the stream ends with a position open or an order still to cancel. The trade consumer
// gets the coin's trades after every candle handled, and after a failed one that had recorded a trade before
// it failed.
//
// Stopping: `requestStop` (any thread, returns at once) lets no further candle start its order check or
// trade step and opens no new position, while a step already placing orders goes on to its end (the
// protective orders of an entry placed, or the position closed when they are refused; an exit's cancels);
// the bot's signal and order-detail calls are cut short, and the stream is cancelled, by a step placing
// orders only once it is done (until then the bot, the run's way to the exchange, must not see the run end):
// once the candle in hand is done it ends, telling the notice consumer that the program stopped it and what
// it leaves open, and the end consumer that it ended without failure. `waitUntilStopped` waits for that end.
//
// Threads: the constructor, the setters and `run` on one thread, before the stream starts; from then on
// every callback runs on the stream's own thread, one candle at a time, so nothing is locked but the start
// and end of an order step against a stop. The
// destructor stops the stream and waits for it, so it, like `waitUntilStopped`, must not run on the
// stream's thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/bot_run_service.h"
#include "online/exchange_grpc_connector.h"
#include "online/exchange_trader.h"
#include "online/live_run_settings.h"
#include "online/online_bot.h"
#include "protocol/coin_service.pb.h"

namespace marovex::online {

class OnlineService : public engine::BotRunService {
 public:
  using TradeConsumer = std::function<void(const std::vector<engine::TradePtr>&)>;
  using NoticeConsumer = std::function<void(const std::string& notice)>;
  // Called once when the stream ends: with its failure, or with none when the bot ended it.
  using EndConsumer = std::function<void(const std::exception* failure)>;

  static constexpr int64_t ORDER_CHECK_MILLIS = 30'000;
  static constexpr int64_t HEARTBEAT_MILLIS = 120'000;

  // Replaces the engine's simulated account by an ExchangeTrader on the connector. Throws
  // std::invalid_argument for an absent bot or connector and for a main series without bars.
  OnlineService(ParamMap indicatorParam, domain::BarSeriesPtr mainSeries, domain::BarSeriesMap otherBarSeries,
                domain::BarSeriesMap btcDomBarSeries, engine::CoinInfoPtr coinInfo, domain::BotConfig botConfig,
                std::shared_ptr<OnlineBot> bot, std::shared_ptr<ExchangeGrpcConnector> exchangeConnector,
                const LiveRunSettings& settings = {});
  ~OnlineService() override;

  void setTradeConsumer(TradeConsumer consumer) { tradeConsumer_ = std::move(consumer); }
  const TradeConsumer& getTradeConsumer() const noexcept { return tradeConsumer_; }
  void setNoticeConsumer(NoticeConsumer consumer) { noticeConsumer_ = std::move(consumer); }
  void setEndConsumer(EndConsumer consumer) { endConsumer_ = std::move(consumer); }

  // Opens the candle stream of the bot's run `onlineId` and returns at once.
  void run(const std::string& onlineId);
  // Handles one streamed candle; lets no failure escape.
  void accept(const grpc::service::generated::Candle& candle) noexcept;
  // True once the stream has ended. Any thread.
  bool hasEnded() const noexcept { return ended_.load(); }

  // See Stopping above; later calls do nothing. Any thread.
  void requestStop() noexcept;
  // Cancels the stream if need be and waits until its thread has ended.
  void waitUntilStopped();
  // True while a candle's order check or trade step runs. Any thread.
  bool isPlacingOrders() const noexcept { return placingOrders_.load(); }
  // What the run leaves at the exchange: its open position with its orders, the orders it could not
  // cancel, a reversed position it may have, and the orders that may be there unconfirmed; none when
  // nothing. Once the stream has ended.
  std::optional<std::string> leftOpen() const;

 protected:
  // The order check, when due: pending cancels, the waiting entry, then the open position.
  void updateTradingFactor(int32_t idx) override;

 private:
  void handleCandle(const grpc::service::generated::Candle& candle);
  void updateBarSeries(market::BaseBarSeries& series, const grpc::service::generated::Candle& candle);
  bool isTimeToUpdate() const;
  bool isWaitingForLimitOrderFill() const noexcept;
  bool isInPosition() const noexcept;
  domain::BotStatus checkAndUpdateCurrentBotStatus(int32_t idx);
  void handleInPositionStatus(int32_t idx);
  // Once trading stopped with a position open: books a protective order's fill and cancels its sibling.
  void watchPositionLeftOpen(int32_t idx);
  bool shouldClosePosition(const engine::Trade& last, int32_t idx);
  // The order's status at the exchange; none when the entry has no such order or the bot cannot say.
  std::optional<grpc::service::generated::GetOrderStatusResponse> statusOf(const std::optional<std::string>& orderId,
                                                                           const engine::Trade& entry) const;
  // "125.25 of 250.5": what a protective order filled of its position.
  std::string filledPartText(const grpc::service::generated::GetOrderStatusResponse& answer,
                             const engine::Trade& entry) const;
  // Closes what is left of the position: a part a protective order filled is booked as its exit and only
  // the rest is closed; when that part's size is unknown, trading stops instead.
  // Books the exit of a filled protective order (`byStopLoss`, or the take profit) at the average price its
  // status answer reports, at the order's price when it reports none; answers the new status.
  domain::BotStatus bookProtectiveFill(const engine::TradePtr& entry, const market::Bar& bar, bool byStopLoss,
                                       const grpc::service::generated::GetOrderStatusResponse& answer);
  void closeWhatIsLeft(const engine::TradePtr& last, const market::Bar& bar,
                       const std::optional<grpc::service::generated::GetOrderStatusResponse>& stopLoss,
                       const std::optional<grpc::service::generated::GetOrderStatusResponse>& takeProfit,
                       const std::string& why);
  // Closes the position at market; once closed, cancels its protective orders. `why` leads what is told
  // when it stays open.
  void closePosition(const engine::TradePtr& entry, const market::Bar& bar, const std::string& why);
  // Trading ends for good (EXIT): the exchange may hold what this run does not track. Logged and told.
  void stopTrading(const std::string& notice);
  // Cancels the orders; those not cancelled go to the pending list.
  void cancelProtectiveOrders(const std::vector<std::optional<std::string>>& orderIds);
  void retryPendingCancels();
  // The trade step while orders of the closed position wait for their cancel: no entry is made.
  void holdEntries(int32_t idx);
  // True when the order is cancelled or no longer open at the exchange.
  bool cancelOrder(const std::string& orderId);
  // Stops trading when the order text of a cancelled or ended protective order shows a fill beyond what the
  // books hold of it. `when` says when it filled ("before it was cancelled").
  void tellFilledBeforeItsEnd(const std::string& orderId, const std::string& payload, const std::string& when);
  void heartbeat(int32_t idx);
  // Takes over what the trader could not settle: its orders to cancel and its unconfirmed orders.
  void takeTraderReports();
  void reportExitOnce();
  // "a part of a position open at the exchange ...", when the last exit closed only a part of it.
  std::optional<std::string> partLeftOpen() const;
  void reportOpenOrdersAtEnd();
  // "buy 0.5 BTCUSDT entered at 92.0 by order ..., stop-loss order ..., take-profit order ..."
  std::string positionText(const engine::Trade& entry) const;
  void logCandleFailure(const grpc::service::generated::Candle& candle, const std::exception* failure) noexcept;
  void notify(const std::string& notice);
  void end(const std::exception* failure) noexcept;
  bool stopping() const noexcept { return stop_.stop_requested(); }
  // Marks a candle's order check and trade step as under way; false once the run is stopping.
  bool beginOrderStep();
  // Marks it done; once the run is stopping, the stream it held open is cancelled now.
  void endOrderStep() noexcept;

  domain::BarSeriesPtr mainBarSeries_;  // the engine's main series, which the stream grows
  std::shared_ptr<OnlineBot> onlineBot_;
  std::shared_ptr<ExchangeGrpcConnector> exchangeConnector_;
  std::shared_ptr<ExchangeTrader> exchangeTrader_;  // the engine's `trader`
  std::shared_ptr<const common::Ticker> ticker_;
  int64_t lastUpdateTradingFactor_;
  int64_t pingTime_;
  std::vector<std::string> pendingCancels_;
  std::set<std::string> toldFilled_;  // orders already told as filled after their position was closed
  std::map<std::string, double> bookedFills_;  // parts of protective orders booked as exits
  bool exitReported_ = false;
  bool signalFresh_ = false;  // the bot's flags are this candle's
  bool ordersUnconfirmed_ = false;  // an order may be at the exchange although the bot could not confirm it
  std::vector<std::string> unconfirmedIds_;  // those orders' client ids
  std::string exitNotice_;  // why trading stopped, when the account's books cannot tell
  TradeConsumer tradeConsumer_;
  NoticeConsumer noticeConsumer_;
  EndConsumer endConsumer_;
  std::atomic<bool> ended_{false};
  std::stop_source stop_;
  std::mutex orderStepMutex_;  // orders the stop against the start and end of an order step
  std::condition_variable orderStepDone_;
  std::atomic<bool> placingOrders_{false};
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace marovex::online
