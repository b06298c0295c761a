// Whole-year runs whose every figure and trade must stay bit for bit the same: the engine's hot path is
// tuned for speed, and these runs catch any change in what it computes. Each case walks a year of one-minute
// exchange-like decimal bars (a fixed integer random walk, so the bars are the same on every platform) and
// compares a digest of the full text of the run (every figure of the result, every trade, the month maps and
// the balance curve, doubles in their shortest round-trip text) with the one recorded before the tuning.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/number_text.h"
#include "engine/back_test_service.h"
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

std::shared_ptr<ScriptedBot> botFor(const Case& c) {
  const auto& closes = yearOfBars().closes;
  auto bot = std::make_shared<ScriptedBot>(kBars);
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

std::string barTime(const std::optional<market::Bar>& bar) {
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
    SCOPED_TRACE(c.name);
    domain::BotConfig config(c.orderType, c.closeMode, 0, c.initBalance, 0.0002, 0.0004);
    BackTestService service({}, yearOfBars().series, {}, {}, coin, config, botFor(c));
    const ExitTradeData data = service.runTest();
    const std::string full = describe(data, true);
    EXPECT_EQ(data.getTrades().size(), c.trades);
    EXPECT_EQ(fnv1a(full), c.digest) << describe(data, false);
  }
}

}  // namespace
}  // namespace marovex::engine
