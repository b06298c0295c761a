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
//
// A whole run (`runTest()`) of the engine itself or of `BackTestService` is a backtest: its trades share the
// main series' bars instead of copying them (so the series must not change while they are in use, as no
// backtest series does), they are made from an arena of the run, and with a bot that hands over its signals
// up front (`BarSignals`) the run passes over the bars on which its steps could do nothing. A subclass with
// steps of its own, the live run among them, gets none of this and runs every bar in full.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/exit_trade_data.h"
#include "engine/flat_bar_scan.h"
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
  // Bars passed over (see above) give the very same outcome as bars run in full. After a whole run (see
  // above) the account's trades are in the figures alone: the account may hold none of them any more.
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
  // Close the position of `entry` on `bar` (the exit holds a copy of it); the fee of both sides is charged on
  // the exit. The new status (WAIT_ORDER, or EXIT when the account refuses the exit) is stored and answered.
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
  // What a whole run of the engine's own steps (`runTest()`) keeps for its length.
  struct WholeRun {
    // Makes the run's trades and notes from an arena of its own, held open for the run's length, which keeps
    // the series alive for the bars they share.
    std::shared_ptr<TradeArena> arena;
    TradeAllocator allocator;
    // The coin's symbol, kept by the arena for the trades to share.
    const std::optional<std::string>* symbol = nullptr;
    // The "symbol" and "pricePrecision" notes, kept by the arena.
    const std::vector<TradeMisc::Entry>* sharedNotes = nullptr;
    // The same and the first entry's "tradeLog" note, made on that entry.
    const std::vector<TradeMisc::Entry>* notesWithLog = nullptr;
    // With a bot that hands its signals over up front: its flags, and the main series' columns (element i is
    // bar i), with which the run passes over the bars on which nothing can happen.
    std::span<const uint8_t> signals;
    std::optional<size_t> entrySignals;  // how many bars of `signals` have an entry signal, when known
    flat_bars::Columns columns{};
    bool passesFlatBars = false;
  };

  void updateBotStatus(int32_t idx);
  // True for the engine's own steps and account: no subclass can change the series during the run or step
  // bars its own way.
  bool hasOwnSteps() const;
  WholeRun startWholeRun() const;
  // Room in the account for the trades the bot's counted entry signals can make.
  void reserveForSignals();
  // The first bar from `from` up to `end` on which anything can happen in the current state (end + 1 when
  // none): there the bar is run in full.
  int64_t nextBarToRun(int64_t from, int64_t end);
  // Bar idx of the main series for a trade: during a whole run the series' own bar (the series is fixed),
  // else a copy.
  HeldBar holdBar(int32_t idx) const;
  // Every order's symbol: during a whole run the arena's copy, which its trades share without comparing it.
  const std::optional<std::string>& orderSymbol() const noexcept;
  // What makes trades: the whole run's arena, else the heap.
  const TradeAllocator& tradeAllocator() const noexcept;
  // The close of bar idx as a double; a bar without close fails.
  double closeAt(int32_t idx) const;
  // The bot's signal `flag` (a `BarSignals` bit) at bar idx: from the flags it handed over where they reach,
  // else asked with `question`.
  bool signalAt(int32_t idx, uint8_t flag, bool (domain::BotController::*question)(int32_t));
  // The position check in full, in its order; kept out of line so that the common bar stays cheap.
  [[gnu::noinline]] void checkPosition(const TradePtr& last, int32_t idx);
  // The entry of a bar with an entry signal; out of line for the same reason.
  [[gnu::noinline]] void placeEntry(int32_t idx, bool sell, bool buy);
  static bool limitOrderFullFilled(const Trade& order, const market::Bar& bar, const market::BarValues& values);
  static bool isSameBar(const Trade& entry, const market::Bar& bar, const market::BarValues& values);
  bool shouldClosePosition(const PositionState& state, int32_t idx);
  double calculateFee(double entryPrice, double exitPrice) const noexcept;
  bool isWaitingForLimitOrderFill() const noexcept;
  bool isInPosition() const noexcept;
  bool isMarketBot() const noexcept;
  // The entry is read before the exit is recorded (recording it may move the account's list).
  domain::BotStatus exitAtStopLoss(const Trade& entry, HeldBar bar);
  domain::BotStatus exitAtTakeProfit(const Trade& entry, HeldBar bar);
  domain::BotStatus exitAtClose(const Trade& entry, HeldBar bar, double close);
  domain::BotStatus recordExit(TradePtr exit, bool closeSignal);
  // Hands the trade to the account; its answer.
  bool record(TradePtr trade);

  std::shared_ptr<spdlog::logger> logger_;
  const std::optional<std::string> coinSymbol_;  // every order's symbol
  const std::string pricePrecisionText_;         // every order's "pricePrecision" note
  std::optional<WholeRun> wholeRun_;
};

}  // namespace marovex::engine
