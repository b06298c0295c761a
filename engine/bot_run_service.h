#pragma once
// The run engine: walks one bot, with one combination of its parameters, bar by bar over the main series.
// Per bar it fills or expires the waiting limit order, closes the open position at its stop loss, its take
// profit or on the bot's close signal, then opens a position on an entry signal; every entry and exit goes
// to the account (`trader`). The run ends when the bars are used up, when the account refuses an exit
// (EXIT), or after a bar that leaves the balance at 0 or below.
//
// One engine serves one run on one thread at a time and holds no lock. The series, coin and settings are
// shared with the other runs and never changed here. Subclasses (the live run) may replace `trader`,
// override the per-bar hook `updateTradingFactor`, and drive `trade` and the three closing operations
// themselves. Failures of the bot, the series or the account reach the caller unchanged.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "engine/exit_trade_data.h"
#include "engine/trade.h"
#include "engine/trader.h"
#include "market/bar/base_bar.h"
#include "market/domain/bar_series_map.h"
#include "market/domain/base_bot.h"
#include "market/domain/bot_config.h"
#include "market/domain/bot_status.h"
#include "market/domain/coin_info.h"

namespace spdlog {
class logger;
}

namespace marovex::engine {

class BotRunService {
 public:
  using ParamMap = std::map<std::string, std::string>;
  using BotPtr = std::shared_ptr<domain::BaseBot>;

  // An open position's entry and the bar under test (with the values the series keeps beside it).
  struct PositionState {
    const Trade& trade;
    const market::Bar& currentBar;
    const market::BarValues& currentValues;

    bool isBuy() const noexcept { return trade.isBuy(); }
    // Strictly beyond the level: a buy's stop loss below the bar's low, its take profit above the high;
    // the other way round for any other side. Every price is compared, 0 included.
    bool isHitStopLoss() const;
    bool isHitTakeProfit() const;

    friend bool operator==(const PositionState& a, const PositionState& b) {
      return &a.trade == &b.trade && a.currentBar == b.currentBar;
    }
  };

  // Stores the arguments, opens a `DefaultTrader` with the settings' initial balance, then calls the bot's
  // `init` with the parameters (for a backtest bot, its one request for the whole run). Throws
  // std::invalid_argument when the series, the coin or the bot is absent.
  BotRunService(ParamMap indicatorParam, domain::ConstBarSeriesPtr mainSeries, domain::BarSeriesMap otherBarSeries,
                domain::BarSeriesMap btcDomBarSeries, CoinInfoPtr coinInfo, domain::BotConfig botConfig,
                BotPtr bot);
  virtual ~BotRunService();
  BotRunService(const BotRunService&) = delete;
  BotRunService& operator=(const BotRunService&) = delete;

  // Runs the bars from the settings' first bar to the last one, stopping after a bar that answers false;
  // answers `exit()`. A first bar beyond the last runs no bar; a negative one fails (std::out_of_range).
  ExitTradeData runTest();
  // One bar: the hook, then the entry step; true to go on with the next bar.
  bool runTest(int32_t idx);
  // The account's figures with the main series and the bot's charts attached. Open positions and waiting
  // orders stay open.
  ExitTradeData exit();

  domain::BotStatus getBotStatus() const noexcept { return botStatus; }
  const TraderPtr& getTrader() const noexcept { return trader; }

 protected:
  // The per-bar hook. The engine's own body fills or expires the waiting order, then checks the open
  // position (so a fill and an exit never share a bar).
  virtual void updateTradingFactor(int32_t idx);
  // The waiting limit order on bar idx: fills it (IN_POSITION), drops it once its waiting time has passed
  // (WAIT_ORDER), or leaves it; answers the status.
  virtual domain::BotStatus checkAndUpdateCurrentBotStatus(int32_t idx);
  // The open position (the account's last trade) on bar idx: closed at its stop loss, its take profit or on
  // the bot's close signal, never on the bar of its entry.
  virtual void handleInPositionStatus(int32_t idx);
  // The entry step: only in WAIT_ORDER; a market entry goes to the account (IN_POSITION, or EXIT when the
  // account refuses it), a limit order to the waiting list (WAIT_LIMIT_ORDER_FILL).
  void trade(int32_t idx);
  // Close the position of `entry` on `bar`; the fee of both sides is charged on the exit. The new status
  // (WAIT_ORDER, or EXIT when the account refuses the exit) is stored and answered.
  domain::BotStatus addClosePositionTrade(const TradePtr& entry, const market::Bar& bar);
  domain::BotStatus addStopLossTrade(const TradePtr& entry, const market::Bar& bar);
  domain::BotStatus addTakeProfitTrade(const TradePtr& entry, const market::Bar& bar);

  BotPtr bot;
  ParamMap indicatorParam;
  domain::ConstBarSeriesPtr mainSeries;
  domain::BarSeriesMap otherBarSeries;
  domain::BarSeriesMap btcDomBarSeries;
  std::list<TradePtr> tradeWaitingFillList;
  domain::BotStatus botStatus = domain::BotStatus::WAIT_ORDER;
  TraderPtr trader;
  CoinInfoPtr coinInfo;
  domain::BotConfig botConfig;

 private:
  void updateBotStatus(int32_t idx);
  // The position check in full, in its order; kept out of line so that the common bar stays cheap.
  [[gnu::noinline]] void checkPosition(const TradePtr& last, int32_t idx);
  // The entry of a bar with an entry signal; out of line for the same reason.
  [[gnu::noinline]] void placeEntry(int32_t idx, const market::Bar& bar, bool sell, bool buy);
  static bool limitOrderFullFilled(const Trade& order, const market::Bar& bar, const market::BarValues& values);
  static bool isSameBar(const Trade& entry, const market::Bar& bar, const market::BarValues& values);
  bool shouldClosePosition(const PositionState& state, int32_t idx);
  double calculateFee(double entryPrice, double exitPrice) const noexcept;
  bool isWaitingForLimitOrderFill() const noexcept;
  bool isInPosition() const noexcept;
  bool isMarketBot() const noexcept;
  domain::BotStatus recordExit(const TradePtr& exit, const market::Bar& bar, bool closeSignal);

  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace marovex::engine
