// Whole-year runs whose every figure and trade must stay bit for bit the same: the engine's hot path is
// tuned for speed, and these runs catch any change in what it computes. Each case walks a year of one-minute
// exchange-like decimal bars (a fixed integer random walk, so the bars are the same on every platform) and
// compares a digest of the full text of the run (every figure of the result, every trade, the month maps and
// the balance curve, doubles in their shortest round-trip text) with the one recorded before the tuning.
// Each case runs twice: with a bot that is asked bar by bar, and with one that hands its signals over up
// front, so that the engine passes over the bars on which nothing can happen.

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>

#include "common/number_text.h"
#include "engine/back_test_service.h"
#include "engine/bar_signals.h"
#include "market/num/num.h"
#include "testing/support/scripted_bot.h"

namespace marovex::engine {
namespace {

using common::Duration;
using common::shortestText;
using testing::scripted::ScriptedBot;

constexpr int32_t kBars = 525'600;
constexpr int64_t kStart = 1'704'067'200'000;  // 2024-01-01 00:00 UTC

struct Random {
  uint64_t state;
  uint64_t next() {  // splitmix64
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  int64_t below(int64_t n) { return static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }
};

struct YearOfBars {
  std::vector<double> closes;
  domain::ConstBarSeriesPtr series;
};

// Prices in ticks of 0.1, held as exact decimals with their own digit count, as exchange bars are.
const YearOfBars& yearOfBars() {
  static const YearOfBars year = [] {
    YearOfBars out;
    Random random{42};
    std::vector<market::Bar> bars;
    bars.reserve(kBars);
    out.closes.reserve(kBars);
    const Duration minute = Duration::ofMinutes(1);
    auto num = [](int64_t ticks) { return market::DecimalNum::valueOf(market::Decimal::of(ticks, 1)); };
    int64_t open = 400'000;
    for (int32_t i = 0; i < kBars; ++i) {
      int64_t close = open + random.below(1111) - 555;
      if (close < 100'000) close = 200'000 - close;
      const int64_t high = std::max(open, close) + random.below(200);
      const int64_t low = std::min(open, close) - random.below(200);
      const int64_t begin = kStart + int64_t{i} * 60'000;
      bars.emplace_back(minute, common::ZonedDateTime::ofEpochMilliUtc(begin).plus(minute), num(open), num(high),
                        num(low), num(close), num(1000 + random.below(100'000)), num(0));
      out.closes.push_back(static_cast<double>(close) / 10);
      open = close;
    }
    out.series = std::make_shared<market::BaseBarSeries>(std::move(bars));
    return out;
  }();
  return year;
}

struct Case {
  const char* name;
  int32_t orderType;  // 0 market, 1 limit
  bool closeMode;
  double initBalance;
  uint64_t seed;
  int32_t entryEvery;   // a signal on about one bar in this many
  int32_t closeEvery;   // a close signal on about one bar in this many (0: none)
  double levelFraction; // stop loss and take profit this far from the price
  double amount;
  size_t trades;
  uint64_t digest;
};

// The same answers, and its signal flags up front as the backtest bot facade hands them: made at `init`
// from the answers themselves.
class UpFrontBot final : public ScriptedBot, public BarSignals {
 public:
  explicit UpFrontBot(int32_t barCount) : ScriptedBot(barCount), barCount_(barCount) {}

  void init(const std::map<std::string, std::string>& params) override {
    ScriptedBot::init(params);
    flags_.assign(static_cast<size_t>(barCount_), 0);
    for (int32_t idx = 0; idx < barCount_; ++idx) {
      flags_[static_cast<size_t>(idx)] =
          static_cast<uint8_t>((isBuy(idx) ? BarSignals::kBuy : 0) | (isSell(idx) ? BarSignals::kSell : 0) |
                               (isCloseBuyPosition(idx) ? BarSignals::kCloseBuy : 0) |
                               (isCloseSellPosition(idx) ? BarSignals::kCloseSell : 0));
    }
    closeAsked.clear();
  }
  std::span<const uint8_t> getSignalFlags() const noexcept override { return flags_; }

 private:
  int32_t barCount_;
  std::vector<uint8_t> flags_;
};

template <typename Bot>
std::shared_ptr<Bot> botFor(const Case& c) {
  const auto& closes = yearOfBars().closes;
  auto bot = std::make_shared<Bot>(kBars);
  Random random{c.seed};
  for (int32_t idx = 0; idx < kBars; ++idx) {
    const double close = closes[static_cast<size_t>(idx)];
    if (random.below(c.entryEvery) == 0) {
      const int64_t kind = random.below(5);  // 0-1 buy, 2-3 sell, 4 both
      const int64_t wait = 5 + random.below(120);
      const double amount = c.amount * static_cast<double>(1 + random.below(4));
      if (kind <= 1 || kind == 4) {
        const double price = c.orderType == 0 ? 0 : close * 0.998;
        bot->buyAt(idx, domain::TradeMetadata(price, amount, close * (1 + c.levelFraction),
                                              close * (1 - c.levelFraction), fmt::format("b{}", idx), wait));
      }
      if (kind >= 2) {
        const double price = c.orderType == 0 ? 0 : close * 1.002;
        bot->sellAt(idx, domain::TradeMetadata(price, amount, close * (1 - c.levelFraction),
                                               close * (1 + c.levelFraction), fmt::format("s{}", idx), wait));
      }
    }
    if (c.closeEvery > 0 && random.below(c.closeEvery) == 0) bot->closeBuyAt(idx);
    if (c.closeEvery > 0 && random.below(c.closeEvery) == 0) bot->closeSellAt(idx);
  }
  return bot;
}

void line(std::string& out, const char* key, double value) {
  out += key;
  out += '=';
  common::appendShortestText(out, value);
  out += '\n';
}

void line(std::string& out, const char* key, const std::string& value) {
  out += key;
  out += '=';
  out += value;
  out += '\n';
}

const std::string& orEmpty(const std::optional<std::string>& text) {
  static const std::string kAbsent = "<none>";
  return text ? *text : kAbsent;
}

std::string barTime(const market::Bar* bar) {
  return bar ? std::to_string(bar->getBeginTime().toEpochMilli()) : "<none>";
}

void describeTrade(std::string& out, const Trade& t) {
  out += orEmpty(t.getType()) + ' ' + orEmpty(t.getStatus()) + " id=" + orEmpty(t.getId()) +
         " entryId=" + orEmpty(t.getEntryId()) + " symbol=" + orEmpty(t.getSymbol()) +
         " filled=" + std::to_string(t.isFilled()) + " sl=" + std::to_string(t.isStoploss()) +
         " tp=" + std::to_string(t.isTakeProfit()) + " wait=" + std::to_string(t.getWaitingMinutes()) +
         " bar=" + barTime(t.getTradeBar()) + " slBar=" + barTime(t.getStopLossBar()) + " tpId=" +
         orEmpty(t.getTakeProfitId()) + " slId=" + orEmpty(t.getStoplossId()) + " payload=" + t.getPayload();
  for (double v : {t.getPrice(), t.getAmount(), t.getFee(), t.getTakeProfitPrice(), t.getStoplossPrice(),
                   t.getTg1Price(), t.getPnl()}) {
    out += ' ';
    common::appendShortestText(out, v);
  }
  for (const auto& [key, value] : *t.getMisc()) out += " " + key + "=" + value;
  out += '\n';
}

void describeMove(std::string& out, const char* name, const BalanceMove& move) {
  out += std::string(name) + ' ' + move.getType() + ' ' + shortestText(move.getValue()) + ' ' +
         move.getStartDate() + ' ' + move.getEndDate() + ' ' + std::to_string(move.getNumberTrade()) + '\n';
}

void describeStreak(std::string& out, const char* name, const Streak& streak) {
  out += std::string(name) + ' ' + streak.getType() + ' ' + std::to_string(streak.getCount()) + ' ' +
         shortestText(streak.getPnl());
  for (const auto& trade : streak.getTrades()) out += ' ' + std::to_string(trade->tradeTimeMillis());
  out += '\n';
}

// Every figure of the run; `trades` adds every trade, the month maps and the balance curve.
std::string describe(const ExitTradeData& d, bool trades) {
  std::string out;
  line(out, "profit", d.getProfit());
  line(out, "fee", d.getFee());
  line(out, "pnl", d.getPnl());
  line(out, "storedPnl", d.getStoredPnl());
  line(out, "numLoss", d.getNumLoss());
  line(out, "numWin", d.getNumWin());
  line(out, "totalTrade", d.getTotalTrade());
  line(out, "winLossTradeRatio", d.getWinLossTradeRatio());
  line(out, "maximumWinTrade", d.getMaximumWinTrade());
  line(out, "maximumLossTrade", d.getMaximumLossTrade());
  line(out, "grossProfit", d.getGrossProfit());
  line(out, "grossLoss", d.getGrossLoss());
  line(out, "netProfit", d.getNetProfit());
  line(out, "avgProfit", d.getAvgProfit());
  line(out, "avgLoss", d.getAvgLoss());
  line(out, "profitFactor", d.getProfitFactor());
  line(out, "payoffRatio", d.getPayoffRatio());
  line(out, "expectedPayoff", d.getExpectedPayoff());
  line(out, "maxLossStreak", d.getMaxLossStreak());
  line(out, "avgLossStreak", d.getAvgLossStreak());
  line(out, "maxWinStreak", d.getMaxWinStreak());
  line(out, "avgWinStreak", d.getAvgWinStreak());
  line(out, "avgHoldingHours", d.getAvgHoldingHours());
  line(out, "avgHoldingWinningHours", d.getAvgHoldingWinningHours());
  line(out, "avgHoldingLosingHours", d.getAvgHoldingLosingHours());
  line(out, "winRate", d.getWinRate());
  line(out, "lossRate", d.getLossRate());
  line(out, "stdProfit", d.getStdProfit());
  line(out, "stdLoss", d.getStdLoss());
  line(out, "avgProfitability", d.getAvgProfitability());
  line(out, "profitToDrawdownRatio", d.getProfitToDrawdownRatio());
  line(out, "expectancy", d.getExpectancy());
  line(out, "coin", d.getCoinInfo()->getSymbol());
  describeMove(out, "drawDownVal", *d.getDrawDownVal());
  describeMove(out, "drawdownPer", *d.getDrawdownPer());
  describeMove(out, "runUpVal", *d.getRunUpVal());
  describeMove(out, "runUpPer", *d.getRunUpPer());
  describeStreak(out, "looseStreak", *d.getLooseStreak());
  describeStreak(out, "winStreak", *d.getWinStreak());
  line(out, "trades", static_cast<double>(d.getTrades().size()));
  if (!trades) return out;
  for (const auto& [month, value] : *d.getMonthPerformance()) line(out, ("month " + month).c_str(), value);
  for (const auto& [month, value] : *d.getCapacityOverMonth()) line(out, ("capacity " + month).c_str(), value);
  for (const auto& text : *d.getCapacityTimeChart()) out += text + '\n';
  for (const auto& trade : d.getTrades()) describeTrade(out, *trade);
  return out;
}

uint64_t fnv1a(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

TEST(BotRunServiceGolden, YearRunsKeepEveryFigureAndTrade) {
  const std::vector<Case> cases = {
      // Market entries closed by their stop loss or take profit only.
      {"market-levels", 0, false, 1'000'000, 1, 97, 0, 0.01, 0.01, 6415, 0xc5378521b31de49fULL},
      // Market entries on both sides, close signals on, both signals on one bar now and then.
      {"market-close-signals", 0, true, 1'000'000, 2, 50, 40, 0.02, 0.02, 12338, 0xac23a175c4a02390ULL},
      // Limit orders that fill or time out, maker fee on the entry side.
      {"limit-orders", 1, true, 1'000'000, 3, 30, 200, 0.01, 0.01, 10173, 0x2e381e644bb1e9a7ULL},
      // A small account that runs out of money and stops early.
      {"out-of-money", 0, false, 300, 4, 60, 0, 0.01, 0.2, 74, 0xb75b5514f02d39e2ULL},
  };
  auto coin = std::make_shared<const domain::CoinInfo>("BTCUSDT", 1, 3, 1);
  for (const Case& c : cases) {
    for (bool upFront : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (upFront ? ", signals up front" : ", asked bar by bar"));
      domain::BotConfig config(c.orderType, c.closeMode, 0, c.initBalance, 0.0002, 0.0004);
      BotRunService::BotPtr bot;
      if (upFront) {
        bot = botFor<UpFrontBot>(c);
      } else {
        bot = botFor<ScriptedBot>(c);
      }
      BackTestService service({}, yearOfBars().series, {}, {}, coin, config, bot);
      const ExitTradeData data = service.runTest();
      const std::string full = describe(data, true);
      EXPECT_EQ(data.getTrades().size(), c.trades);
      EXPECT_EQ(fnv1a(full), c.digest) << describe(data, false);
    }
  }
}

// The engine with steps of a subclass: it runs every bar in full and keeps copies of its bars, as the live run
// does. The reference the faster paths are held to.
class BarByBarService final : public BackTestService {
 public:
  using BackTestService::BackTestService;
};

struct Outcome {
  std::string text;  // every figure and trade, or the failure and the trades recorded before it
  domain::BotStatus status;
};

template <typename Service>
Outcome runOnce(const domain::ConstBarSeriesPtr& series, const CoinInfoPtr& coin, const domain::BotConfig& config,
                const BotRunService::BotPtr& bot) {
  Service service({}, series, {}, {}, coin, config, bot);
  try {
    return {describe(service.runTest(), true), service.getBotStatus()};
  } catch (const std::exception& e) {
    std::string text = std::string(typeid(e).name()) + ": " + e.what() + '\n';
    for (const auto& trade : service.getTrader()->getTrades(coin)) describeTrade(text, *trade);
    return {text, service.getBotStatus()};
  }
}

// How a random run is drawn: its length, how seldom its signals come, how far its levels lie from the price.
struct Shape {
  int64_t minBars, barSpread;
  int64_t minEntryEvery, entryEverySpread;
  int64_t minCloseEvery, closeEverySpread;
  int64_t levelSpread;
  bool nearClose = false;  // order prices about the bar's close, not about the starting price
};

struct Tally {
  int runsWithTrades = 0;
  int failedRuns = 0;
};

// One random run three ways: in full bar by bar, on the series' own bars, and passing over flat bars.
void compareRandomRun(uint64_t seed, const Shape& shape, Tally& tally) {
  auto coin = std::make_shared<const domain::CoinInfo>("ETHUSDT", 2, 3, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Random random{seed};
  const auto bars = static_cast<int32_t>(shape.minBars + random.below(shape.barSpread));
  const bool doubles = random.below(4) == 0;     // double bars, some prices not a number
  const bool absent = random.below(12) == 0;     // decimal bars, some without low and high, or close
  const bool sharedBegins = random.below(6) == 0;  // some bars longer than a minute, so begins repeat
  const bool subMilli = random.below(10) == 0;     // some bars begin between two milliseconds
  std::vector<market::Bar> series;
  series.reserve(static_cast<size_t>(bars));
  int64_t close = 1000;
  std::vector<int64_t> closes;
  closes.reserve(static_cast<size_t>(bars));
  for (int32_t i = 0; i < bars; ++i) {
    const int64_t open = close;
    close = std::max<int64_t>(10, close + random.below(21) - 10);
    closes.push_back(close);
    const int64_t high = std::max(open, close) + random.below(6);
    const int64_t low = std::min(open, close) - random.below(6);
    const int64_t end = kStart + (int64_t{i} + 1) * 60'000;
    const Duration period = Duration::ofMinutes(sharedBegins ? 1 + random.below(3) : 1);
    auto endTime = common::ZonedDateTime::ofEpochMilliUtc(end);
    if (subMilli && random.below(3) == 0) endTime = endTime.plus(Duration::ofNanos(1 + random.below(999'999)));
    if (doubles) {
      const bool gap = random.below(15) == 0;
      series.emplace_back(period, endTime, static_cast<double>(open), gap ? nan : static_cast<double>(high),
                          random.below(15) == 0 ? nan : static_cast<double>(low), static_cast<double>(close), 1.0);
      continue;
    }
    auto num = [](int64_t v) { return std::optional<market::Num>(market::DecimalNum::valueOf(v)); };
    const int64_t hole = absent ? random.below(60) : 3;  // 0 no high, 1 no low, 2 no close
    series.emplace_back(period, endTime, num(open), hole == 0 ? std::nullopt : num(high),
                        hole == 1 ? std::nullopt : num(low), hole == 2 ? std::nullopt : num(close), num(1), num(0));
  }
  auto barSeries = std::make_shared<market::BaseBarSeries>(std::move(series));

  const auto answered = random.below(8) == 0 ? bars - static_cast<int32_t>(random.below(bars)) : bars;
  const auto entryEvery = shape.minEntryEvery + random.below(shape.entryEverySpread);
  const auto closeEvery =
      random.below(3) == 0 ? 0 : shape.minCloseEvery + random.below(shape.closeEverySpread);
  const int32_t orderType = static_cast<int32_t>(random.below(3));  // market, limit, and an unknown kind
  auto level = [&](double price, double sign) {
    switch (random.below(20)) {
      case 0: return 0.0;
      case 1: return nan;
      case 2: return sign * inf;
      default: return price + sign * static_cast<double>(random.below(shape.levelSpread));
    }
  };
  auto script = [&](ScriptedBot& bot) {
    for (int32_t idx = 0; idx < answered; ++idx) {
      const int64_t around = shape.nearClose ? closes[static_cast<size_t>(idx)] : 1000;
      const double price = static_cast<double>(around + random.below(60) - 30);
      const int64_t waits[] = {0, 1, 2, 5, -3, std::numeric_limits<int64_t>::max(),
                               std::numeric_limits<int64_t>::min(), 120};
      const int64_t wait = waits[random.below(8)];
      const double amount = 0.5 * static_cast<double>(1 + random.below(4));
      const auto kind = random.below(entryEvery);
      if (kind == 0 || kind == 2) {
        bot.buyAt(idx, domain::TradeMetadata(price, amount, level(price, 1), level(price, -1), "b", wait));
      }
      if (kind == 1 || kind == 2) {
        bot.sellAt(idx, domain::TradeMetadata(price, amount, level(price, -1), level(price, 1), "s", wait));
      }
      if (closeEvery > 0 && random.below(closeEvery) == 0) bot.closeBuyAt(idx);
      if (closeEvery > 0 && random.below(closeEvery) == 0) bot.closeSellAt(idx);
    }
  };
  // The same script twice: each bot draws the same numbers from its own copy of the generator.
  const Random scripted = random;
  auto asked = std::make_shared<ScriptedBot>(answered);
  auto upFront = std::make_shared<UpFrontBot>(answered);
  script(*asked);
  random = scripted;
  script(*upFront);
  auto askedAgain = std::make_shared<ScriptedBot>(answered);
  random = scripted;
  script(*askedAgain);

  const int32_t initBar = random.below(5) == 0 ? static_cast<int32_t>(random.below(bars + 3)) : 0;
  const double initBalance = random.below(4) == 0 ? static_cast<double>(1 + random.below(40)) : 100'000;
  const domain::BotConfig config(orderType, random.below(2) == 0, initBar, initBalance, 0.0002, 0.0004);

  const Outcome reference = runOnce<BarByBarService>(barSeries, coin, config, asked);
  const Outcome shared = runOnce<BackTestService>(barSeries, coin, config, askedAgain);
  const Outcome passing = runOnce<BackTestService>(barSeries, coin, config, upFront);
  EXPECT_EQ(shared.text, reference.text);
  EXPECT_EQ(shared.status, reference.status);
  EXPECT_EQ(passing.text, reference.text);
  EXPECT_EQ(passing.status, reference.status);
  if (reference.text.find(" entry ") != std::string::npos) ++tally.runsWithTrades;
  if (reference.text.rfind("profit=", 0) != 0) ++tally.failedRuns;
}

// Small random runs that reach every corner the faster paths must keep: touched and crossed levels on
// whole-number prices, prices that are not a number or absent, bars sharing a begin time or beginning
// between two milliseconds, limit orders of
// every waiting time (negative and extreme ones too), levels that are 0, infinite or not a number, both
// signals on a bar, close signals, a bot that answers fewer bars than the series holds, late first bars and
// accounts that run dry. Passing over bars, and sharing the series' bars, must change nothing.
TEST(BotRunServiceGolden, PassingOverFlatBarsChangesNothing) {
  Tally tally;
  for (uint64_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    compareRandomRun(seed, {20, 300, 2, 30, 2, 20, 12}, tally);
  }
  // The cases are worth something only when runs trade and some fail.
  EXPECT_GT(tally.runsWithTrades, 200);
  EXPECT_GT(tally.failedRuns, 10);
}

// Long runs with seldom signals and far levels: the passes over flat bars span many blocks of bars and the
// stretches in which close signals are looked for one piece at a time.
TEST(BotRunServiceGolden, PassingOverLongQuietStretchesChangesNothing) {
  Tally tally;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    compareRandomRun(seed, {1500, 3000, 200, 1500, 600, 2500, 200, true}, tally);
  }
  EXPECT_GT(tally.runsWithTrades, 30);
}

}  // namespace
}  // namespace marovex::engine
