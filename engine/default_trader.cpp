#include "engine/default_trader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <stdexcept>
#include <utility>

#include "common/date_time_util.h"
#include "common/logging.h"
#include "common/number_text.h"
#include "common/utc_time.h"

namespace marovex::engine {

// `traderMap`: coins in the order first seen, each with its trade list. Coins are compared by identity. Nodes
// are never removed and never move, so the lists handed out stay valid.
class DefaultTrader::CoinTrades {
 public:
  struct Node {
    CoinInfoPtr coin;
    std::vector<TradePtr> trades;
  };

  // A run asks for its one coin on every bar: the node found last is tried first.
  Node* find(const domain::CoinInfo* coin) noexcept {
    if (lastFound_ && lastFound_->coin.get() == coin) return lastFound_;
    for (const auto& node : nodes_) {
      if (node->coin.get() == coin) return lastFound_ = node.get();
    }
    return nullptr;
  }

  Node& getOrCreate(const CoinInfoPtr& coin) {
    if (Node* node = find(coin.get())) return *node;
    return *(lastFound_ = nodes_.emplace_back(std::make_unique<Node>(Node{coin, {}})).get());
  }

  const std::vector<std::unique_ptr<Node>>& nodes() const noexcept { return nodes_; }

 private:
  std::vector<std::unique_ptr<Node>> nodes_;
  Node* lastFound_ = nullptr;
};

// The month of the trades now arriving. A run records its trades in time order, so the key and its entries in
// the two month maps are worked out once a month (map entries never move).
struct DefaultTrader::CurrentMonth {
  int64_t from = 0;
  int64_t until = 0;  // [from, until): empty until a month is known
  std::string key;
  MonthFigures::iterator performance;
  bool performanceMade = false;  // the entry was just made and holds no trade yet
  std::optional<MonthFigures::iterator> capacity;
};

// The holding times and the pnl values of one coin's trades, gathered as they are recorded while they come
// in time order (as a run records them): the same figures as the pass over the list gives at the end.
struct DefaultTrader::RecordedStatistics {
  const std::vector<TradePtr>* coinTrades = nullptr;  // the first coin's list
  size_t counted = 0;                                 // its trades counted here, from the first on
  bool inOrder = true;
  int64_t previous = std::numeric_limits<int64_t>::min();
  int64_t paired = 0, entrySecond = 0;
  int64_t total = 0, count = 0, winTotal = 0, winCount = 0, lossTotal = 0, lossCount = 0;
  std::vector<double> profits, losses;

  void add(const Trade& trade, int64_t timeMillis);
  bool covers(const std::vector<TradePtr>& trades) const noexcept {
    return inOrder && coinTrades == &trades && counted == trades.size();
  }
};

namespace {

const TradePtr kNoTrade;

const CoinInfoPtr& requireCoin(const CoinInfoPtr& coin) {
  if (!coin) throw std::invalid_argument("Coin info cannot be null");
  return coin;
}

// "yy-MM" of the UTC month.
std::string monthKey(int64_t epochMilli) {
  common::CivilDateTime civil = common::toCivilUtc(epochMilli);
  int64_t year = common::floorMod(civil.year, 100);
  std::string key(5, '0');
  key[0] = static_cast<char>('0' + year / 10);
  key[1] = static_cast<char>('0' + year % 10);
  key[2] = '-';
  key[3] = static_cast<char>('0' + civil.month / 10);
  key[4] = static_cast<char>('0' + civil.month % 10);
  return key;
}

double mean(const std::vector<int32_t>& values) {
  if (values.empty()) return 0.0;
  double sum = 0.0;
  for (int32_t v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

template <typename Values>
double sampleStandardDeviation(const Values& values) {
  if (values.size() < 2) return 0.0;
  double sum = 0.0;
  for (double v : values) sum += v;
  double average = sum / static_cast<double>(values.size());
  double squares = 0.0;
  for (double v : values) squares += (v - average) * (v - average);
  return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

// Stable order by trade time: trades of equal time keep their order. Over shared trades, or over plain
// pointers to them where only the figures are wanted (no counts to change).
template <typename TradeRef>
void sortByTradeTime(std::vector<TradeRef>& trades) {
  // A run records its trades bar by bar, so the list is nearly always in order already.
  bool inOrder = true;
  int64_t previous = std::numeric_limits<int64_t>::min();
  for (const auto& trade : trades) {
    const int64_t time = trade->tradeTimeMillis();  // every trade must have a bar, in order or not
    inOrder = inOrder && time >= previous;
    previous = time;
  }
  if (inOrder) return;
  std::vector<std::pair<int64_t, TradeRef>> keyed;
  keyed.reserve(trades.size());
  for (auto& trade : trades) keyed.emplace_back(trade->tradeTimeMillis(), std::move(trade));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) trades[i] = std::move(keyed[i].second);
}

// Whole seconds of the trade's time: from the milliseconds the trade keeps, so that its bar need not be read.
int64_t epochSecondOf(const Trade& trade) {
  if (const int64_t millis = trade.tradeBarMillis(); millis != market::BarValues::kNoMillis) {
    return millis / 1000 - (millis % 1000 < 0 ? 1 : 0);  // rounded down, as common::floorDiv
  }
  if (!trade.getTradeBar()) throw std::logic_error("Trade has no trade bar");
  return trade.getTradeBar()->getBeginTime().getEpochSecond();
}

double averageOf(int64_t total, int64_t count) {
  return count == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(count);
}

template <typename TradeRef>
DefaultTrader::TradeHoldingStats holdingStatsOf(const std::vector<TradeRef>& trades) {
  int64_t total = 0, count = 0, winTotal = 0, winCount = 0, lossTotal = 0, lossCount = 0;
  for (size_t i = 0; i + 1 < trades.size(); i += 2) {
    const Trade& entry = *trades[i];
    const Trade& exit = *trades[i + 1];
    int64_t seconds = epochSecondOf(exit) - epochSecondOf(entry);
    int64_t hours = seconds / 3600;
    total += hours;
    ++count;
    if (exit.getPnl() > 0) {
      winTotal += hours;
      ++winCount;
    } else {
      lossTotal += hours;
      ++lossCount;
    }
  }
  return {averageOf(total, count), averageOf(winTotal, winCount), averageOf(lossTotal, lossCount)};
}

template <typename TradeRef>
DefaultTrader::StdProfitAndLoss deviationsOf(const std::vector<TradeRef>& trades) {
  std::vector<double> profits;
  std::vector<double> losses;
  for (const auto& trade : trades) {
    if (trade->getPnl() > 0) profits.push_back(trade->getPnl());
    if (trade->getPnl() < 0) losses.push_back(trade->getPnl());
  }
  return {sampleStandardDeviation(profits), sampleStandardDeviation(losses)};
}

// The statistics of a coin's list that is in time order already (as a run records it), in one pass over its
// trades instead of one per figure: the same holding times and deviations as `holdingStatsOf` and
// `deviationsOf` give, summed in the same order. Also copies the list into `all`, when given. False, with
// `all` as it was, when the list is out of order.
bool orderedListFigures(const std::vector<TradePtr>& trades, ExitTradeData& data, std::vector<TradePtr>* all) {
  const size_t n = trades.size();
  // The profits from the front, the losses from the back (the first loss last).
  auto values = std::make_unique_for_overwrite<double[]>(n);
  size_t profits = 0, losses = 0, paired = 0;
  int64_t total = 0, count = 0, winTotal = 0, winCount = 0, lossTotal = 0, lossCount = 0, entrySecond = 0;
  int64_t previous = std::numeric_limits<int64_t>::min();
  if (all) all->reserve(n);
  for (const TradePtr& trade : trades) {
    const Trade& t = *trade;
    const int64_t time = t.tradeTimeMillis();  // every trade must have a bar
    if (time < previous) {
      if (all) all->clear();
      return false;
    }
    previous = time;
    if (all) all->push_back(trade);
    if (t.hasStatus(Trade::WAIT_FILL)) continue;
    const double pnl = t.getPnl();
    if (paired++ % 2 == 0) {
      entrySecond = epochSecondOf(t);
    } else {
      const int64_t hours = (epochSecondOf(t) - entrySecond) / 3600;
      total += hours;
      ++count;
      if (pnl > 0) {
        winTotal += hours;
        ++winCount;
      } else {
        lossTotal += hours;
        ++lossCount;
      }
    }
    if (pnl > 0) values[profits++] = pnl;
    if (pnl < 0) values[n - 1 - losses++] = pnl;
  }
  data.setAvgHoldingHours(averageOf(total, count));
  data.setAvgHoldingWinningHours(averageOf(winTotal, winCount));
  data.setAvgHoldingLosingHours(averageOf(lossTotal, lossCount));
  const std::span<const double> profitValues(values.get(), profits);
  const auto lossValues = std::span<const double>(values.get() + (n - losses), losses) | std::views::reverse;
  data.setStdProfit(sampleStandardDeviation(profitValues));
  data.setStdLoss(sampleStandardDeviation(lossValues));
  return true;
}

void setHoldingAndDeviations(ExitTradeData& data, int64_t total, int64_t count, int64_t winTotal, int64_t winCount,
                             int64_t lossTotal, int64_t lossCount, double stdProfit, double stdLoss) {
  data.setAvgHoldingHours(averageOf(total, count));
  data.setAvgHoldingWinningHours(averageOf(winTotal, winCount));
  data.setAvgHoldingLosingHours(averageOf(lossTotal, lossCount));
  data.setStdProfit(stdProfit);
  data.setStdLoss(stdLoss);
}

// Only a strictly larger figure replaces the record: of equal figures the first stays, with its dates (epoch
// milliseconds in decimal digits; an empty start for the starting level, which has no time).
void recordIfLarger(double figure, double& largest, BalanceMove& record, const std::optional<int64_t>& from,
                    int64_t to) {
  if (!(figure > largest)) return;
  largest = figure;
  record.setValue(figure);
  record.setDates(from, to);
}

// A peak or trough reached again moves to the later trade. Picked, not branched to: whether a trade reaches
// it follows the sign of its pnl, which a branch cannot learn.
void moveLevelIf(bool reached, double capacity, double& level, std::optional<int64_t>& levelTime, int64_t t) {
  level = reached ? capacity : level;
  levelTime = reached ? std::optional<int64_t>(t) : levelTime;
}

}  // namespace

// In the order of `holdingStatsOf` and `deviationsOf` over the time-ordered list.
void DefaultTrader::RecordedStatistics::add(const Trade& trade, int64_t timeMillis) {
  if (timeMillis < previous) {
    inOrder = false;
    return;
  }
  previous = timeMillis;
  ++counted;
  if (trade.hasStatus(Trade::WAIT_FILL)) return;
  const double pnl = trade.getPnl();
  if (paired++ % 2 == 0) {
    entrySecond = epochSecondOf(trade);
  } else {
    const int64_t hours = (epochSecondOf(trade) - entrySecond) / 3600;
    total += hours;
    ++count;
    // Wins and losses come in no order a branch could learn: both sums take their share.
    const bool win = pnl > 0;
    winTotal += win ? hours : 0;
    winCount += win;
    lossTotal += win ? 0 : hours;
    lossCount += !win;
  }
  if (pnl > 0) profits.push_back(pnl);
  if (pnl < 0) losses.push_back(pnl);
}

std::string DefaultTrader::StdProfitAndLoss::toString() const {
  return "StdProfit: " + common::fixedText(stdProfit_, 2) + ", StdLoss: " + common::fixedText(stdLoss_, 2);
}

std::string DefaultTrader::TradeHoldingStats::toString() const {
  return "AvgHoldingHours: " + common::fixedText(avgHoldingHours_, 2) +
         ", AvgWinningHoldingHours: " + common::fixedText(avgWinningHoldingHours_, 2) +
         ", AvgLosingHoldingHours: " + common::fixedText(avgLosingHoldingHours_, 2);
}

DefaultTrader::DefaultTrader(double initBalance)
    : logger_(common::getLogger("marovex.core.trader.DefaultTrader")),
      lossStreak_(std::make_shared<Streak>(std::string(Streak::LOOSE_STREAK))),
      lossStreakSoFar_{std::string(Streak::LOOSE_STREAK), {}, 0.0, 0.0},
      winStreak_(std::make_shared<Streak>(std::string(Streak::WIN_STREAK))),
      winStreakSoFar_{std::string(Streak::WIN_STREAK), {}, 0.0, 0.0},
      monthPerformance_(std::make_shared<MonthFigures>()),
      capacityOverMonth_(std::make_shared<MonthFigures>()),
      capacitiesTimeChart_(std::make_shared<std::vector<BalancePoint>>()),
      traderMap_(std::make_unique<CoinTrades>()),
      currentMonth_(std::make_unique<CurrentMonth>()),
      recorded_(std::make_unique<RecordedStatistics>()),
      capacity_(initBalance),
      drawDownVal_(std::make_shared<Drawdown>(std::string(Drawdown::DrawdownVal))),
      maxCapacityArchived_(initBalance),
      runUpVal_(std::make_shared<RunUp>(std::string(RunUp::RunUpVal))),
      drawdownPer_(std::make_shared<Drawdown>(std::string(Drawdown::DrawdownPer))),
      maxCapacityArchivedPer_(initBalance),
      runUpPer_(std::make_shared<RunUp>(std::string(RunUp::RunUpPer))) {}

DefaultTrader::~DefaultTrader() = default;

std::vector<TradePtr>& DefaultTrader::tradesOf(const CoinInfoPtr& coin) {
  std::vector<TradePtr>& trades = traderMap_->getOrCreate(requireCoin(coin)).trades;
  if (reservedEntries_ != 0 && coin.get() == reservedCoin_) [[unlikely]] {
    trades.reserve(trades.size() + 2 * reservedEntries_);
    reservedEntries_ = 0;
  }
  return trades;
}

std::vector<TradePtr>& DefaultTrader::getTrades(const CoinInfoPtr& coin) { return tradesOf(coin); }

const TradePtr& DefaultTrader::getLastTrade(const CoinInfoPtr& coin) {
  const CoinTrades::Node* node = traderMap_->find(requireCoin(coin).get());
  if (!node || node->trades.empty()) return kNoTrade;
  return node->trades.back();
}

void DefaultTrader::reserveForEntries(const CoinInfoPtr& coin, size_t entries) {
  // The coin's list is made with its first trade: a run that records none names no coin.
  reservedCoin_ = requireCoin(coin).get();
  reservedEntries_ = entries;
  if (traderMap_->find(reservedCoin_)) tradesOf(coin);
  capacitiesTimeChart_->reserve(capacitiesTimeChart_->size() + entries);
  // Only exits have a pnl: at most one profit or loss per entry.
  recorded_->profits.reserve(recorded_->profits.size() + entries);
  recorded_->losses.reserve(recorded_->losses.size() + entries);
}

bool DefaultTrader::addTrade(const TradePtr& trade, const CoinInfoPtr& coin) {
  if (!trade) throw std::invalid_argument("Trade cannot be null");
  std::vector<TradePtr>& trades = tradesOf(coin);
  trades.push_back(trade);
  return book(trades.back(), trades);
}

bool DefaultTrader::takeTrade(TradePtr trade, const CoinInfoPtr& coin) {
  if (!trade) throw std::invalid_argument("Trade cannot be null");
  std::vector<TradePtr>& trades = tradesOf(coin);
  trades.push_back(std::move(trade));
  return book(trades.back(), trades);
}

bool DefaultTrader::book(const TradePtr& trade, const std::vector<TradePtr>& coinTrades) {
  const int64_t timeMillis = trade->tradeTimeMillis();
  RecordedStatistics& recorded = *recorded_;
  if (!recorded.coinTrades) recorded.coinTrades = &coinTrades;
  if (recorded.coinTrades == &coinTrades && recorded.inOrder) recorded.add(*trade, timeMillis);
  CurrentMonth& month = monthOf(timeMillis);
  // Every trade counts in its month, whatever its status; a month's first trade makes its entry.
  double& figure = month.performance->second;
  figure = month.performanceMade ? trade->getPnl() - trade->getFee() : figure + (trade->getPnl() - trade->getFee());
  month.performanceMade = false;

  if (!trade->hasStatus(Trade::EXIT) && !trade->hasStatus(Trade::TG1)) return true;

  capacity_ = capacity_ + trade->getPnl() - trade->getFee();
  recordBalanceChange(month, timeMillis);
  pnl_ += trade->getPnl();
  fee_ += trade->getFee();
  recordOutcome(trade, coinTrades);

  if (capacity_ < 0) {
    logger_->info("Run out of Money");
    return false;
  }
  return true;
}

DefaultTrader::CurrentMonth& DefaultTrader::monthOf(int64_t timeMillis) {
  CurrentMonth& month = *currentMonth_;
  if (timeMillis >= month.from && timeMillis < month.until) return month;
  month.key = monthKey(timeMillis);
  const common::CivilDateTime civil = common::toCivilUtc(timeMillis);
  try {
    month.from = common::toEpochMilliUtc({civil.year, civil.month, 1, 0, 0, 0, 0});
    month.until = civil.month == 12 ? common::toEpochMilliUtc({civil.year + 1, 1, 1, 0, 0, 0, 0})
                                    : common::toEpochMilliUtc({civil.year, civil.month + 1, 1, 0, 0, 0, 0});
  } catch (const std::overflow_error&) {
    month.from = month.until = 0;  // at the edge of time: worked out anew for every trade
  }
  auto [performance, made] = monthPerformance_->try_emplace(month.key, 0.0);
  month.performance = performance;
  month.performanceMade = made;
  auto capacity = capacityOverMonth_->find(month.key);
  month.capacity = capacity == capacityOverMonth_->end() ? std::nullopt : std::optional(capacity);
  return month;
}

void DefaultTrader::recordBalanceChange(CurrentMonth& month, int64_t timeMillis) {
  const int64_t t = timeMillis;

  // The fall and the rise are measured against the peak and the trough as they stood before this trade.
  // Which side of a level a trade leaves the balance on follows the sign of its pnl; a new record is rare.
  // So each record is one test of both (`&`, not `&&`), which a branch learns, and the figures are worked out
  // whether they count or not.
  const double c = capacity_;
  const double lost = maxCapacityLost_ - c;
  if ((c < maxCapacityLost_) & (lost > maxLostVal_)) {
    recordIfLarger(lost, maxLostVal_, *drawDownVal_, maxCapacityLostTime_, t);
  }
  const double archived = c - maxCapacityArchived_;
  if ((c > maxCapacityArchived_) & (archived > maxProfitVal_)) {
    recordIfLarger(archived, maxProfitVal_, *runUpVal_, maxCapacityArchivedTime_, t);
  }
  moveLevelIf(c <= maxCapacityArchived_, c, maxCapacityArchived_, maxCapacityArchivedTime_, t);
  moveLevelIf(c >= maxCapacityLost_, c, maxCapacityLost_, maxCapacityLostTime_, t);

  // The peak is 0 only until a trade leaves a balance of 0 or more; a fall below that zero peak has no
  // finite fraction, and counts as the loss of the whole balance.
  const double lostPer = maxCapacityLossByPer_ == 0 ? 1.0 : (maxCapacityLossByPer_ - c) / maxCapacityLossByPer_;
  if ((c < maxCapacityLossByPer_) & (lostPer > maxLossPer_)) {
    recordIfLarger(lostPer, maxLossPer_, *drawdownPer_, maxCapacityLossByPerTime_, t);
  }
  const double archivedPer = (c - maxCapacityArchivedPer_) / maxCapacityArchivedPer_;
  if ((c > maxCapacityArchivedPer_) & (archivedPer > maxProfitPer_)) {
    recordIfLarger(archivedPer, maxProfitPer_, *runUpPer_, maxCapacityArchivedPerTime_, t);
  }
  moveLevelIf(c <= maxCapacityArchivedPer_, c, maxCapacityArchivedPer_, maxCapacityArchivedPerTime_, t);
  moveLevelIf(c >= maxCapacityLossByPer_, c, maxCapacityLossByPer_, maxCapacityLossByPerTime_, t);

  capacitiesTimeChart_->push_back({capacity_, timeMillis});
  if (!month.capacity) month.capacity = capacityOverMonth_->try_emplace(month.key, 0.0).first;
  (*month.capacity)->second = capacity_;
}

void DefaultTrader::endStreak(RunningStreak& soFar, StreakPtr& longest, std::vector<int32_t>& records) {
  // Only a strictly longer streak replaces the longest one; it holds the same trades in the same order, with
  // the same sums, as one that had been added to trade by trade.
  if (soFar.trades.size() > longest->getTrades().size()) {
    std::vector<TradePtr> trades;
    trades.reserve(soFar.trades.size());
    for (const RunningStreak::Place& place : soFar.trades) {
      if (place.index >= place.coinTrades->size() || (*place.coinTrades)[place.index].get() != place.trade) {
        throw std::logic_error("A coin's trade list changed under a running streak");
      }
      trades.push_back((*place.coinTrades)[place.index]);
    }
    auto streak = std::make_shared<Streak>(soFar.type);
    streak->setTrades(std::move(trades));
    streak->setCount(static_cast<int32_t>(soFar.trades.size()));
    streak->setPnl(soFar.sumPnl - soFar.sumFee);
    longest = std::move(streak);
    records.push_back(longest->getCount());
  }
  soFar.trades.clear();
  soFar.sumPnl = 0.0;
  soFar.sumFee = 0.0;
}

void DefaultTrader::recordOutcome(const TradePtr& trade, const std::vector<TradePtr>& coinTrades) {
  const double tradePnl = trade->getPnl();
  RunningStreak& running = tradePnl > 0 ? winStreakSoFar_ : lossStreakSoFar_;
  if (tradePnl > 0) {
    ++numWin_;
    grossProfit_ += tradePnl;
    endStreak(lossStreakSoFar_, lossStreak_, maxLoseStreakTmps_);
    maximumWinTrade_ = std::max(maximumWinTrade_, tradePnl);
  } else {
    ++numLoss_;
    grossLoss_ += std::abs(tradePnl);
    endStreak(winStreakSoFar_, winStreak_, maxWinStreakTmps_);
    maximumLossTrade_ = std::min(maximumLossTrade_, tradePnl);
  }
  // As Streak::add: the trade, and the running sums in trade order.
  running.trades.push_back({&coinTrades, coinTrades.size() - 1, trade.get()});
  running.sumPnl += trade->getPnl();
  running.sumFee += trade->getFee();
}

void DefaultTrader::keepTrades(std::shared_ptr<const void> keeper) {
  if (!tradeKeeper_ || !keeper) {
    if (!tradeKeeper_) tradeKeeper_ = std::move(keeper);
    return;
  }
  // Another run on the same account: its trades may still be among those of the first one.
  using Both = std::array<std::shared_ptr<const void>, 2>;
  tradeKeeper_ = std::make_shared<const Both>(Both{std::move(tradeKeeper_), std::move(keeper)});
}

ExitTradeData DefaultTrader::exitTrade() { return finish(false); }

ExitTradeData DefaultTrader::exitTradeHandingOver() { return finish(true); }

ExitTradeData DefaultTrader::finish(bool handOver) {
  ExitTradeData data;
  data.keepTrades(tradeKeeper_);
  const auto& nodes = traderMap_->nodes();
  CoinTrades::Node* const first = nodes.empty() ? nullptr : nodes.front().get();
  data.setCoinInfo(first ? first->coin : std::make_shared<const domain::CoinInfo>("EmptyTrade", 1, 1, 1));
  data.setProfit(pnl_);
  data.setFee(fee_);
  data.setNumWin(numWin_);
  data.setNumLoss(numLoss_);
  data.setMaximumWinTrade(maximumWinTrade_);
  data.setMaximumLossTrade(maximumLossTrade_);
  data.setGrossProfit(grossProfit_);
  data.setGrossLoss(grossLoss_);
  data.setAvgWinStreak(mean(maxWinStreakTmps_));
  data.setAvgLossStreak(mean(maxLoseStreakTmps_));
  data.setMonthPerformance(monthPerformance_);
  data.setCapacityOverMonth(capacityOverMonth_);
  data.setCapacityTimeChart(BalancePointsPtr(capacitiesTimeChart_));
  data.setDrawdownPer(drawdownPer_);
  data.setDrawDownVal(drawDownVal_);
  data.setRunUpPer(runUpPer_);
  data.setRunUpVal(runUpVal_);
  data.setLooseStreak(lossStreak_);
  data.setWinStreak(winStreak_);

  std::vector<TradePtr> all;
  const RecordedStatistics& recorded = *recorded_;
  if (handOver && nodes.size() == 1 && recorded.covers(first->trades)) {
    setHoldingAndDeviations(data, recorded.total, recorded.count, recorded.winTotal, recorded.winCount,
                            recorded.lossTotal, recorded.lossCount, sampleStandardDeviation(recorded.profits),
                            sampleStandardDeviation(recorded.losses));
    data.setTrades(std::move(first->trades));
    first->trades = {};
    return data;
  }
  if (nodes.size() == 1 && orderedListFigures(first->trades, data, handOver ? nullptr : &all)) {
    if (handOver) {
      all = std::move(first->trades);
      first->trades = {};
    }
    data.setTrades(std::move(all));
    return data;
  }

  std::vector<const Trade*> statistics;
  if (first) {
    statistics.reserve(first->trades.size());
    for (const auto& trade : first->trades) {
      if (!trade->hasStatus(Trade::WAIT_FILL)) statistics.push_back(trade.get());
    }
  }
  sortByTradeTime(statistics);
  TradeHoldingStats holding = holdingStatsOf(statistics);
  data.setAvgHoldingHours(holding.getAvgHoldingHours());
  data.setAvgHoldingWinningHours(holding.getAvgWinningHoldingHours());
  data.setAvgHoldingLosingHours(holding.getAvgLosingHoldingHours());
  StdProfitAndLoss deviations = deviationsOf(statistics);
  data.setStdProfit(deviations.getStdProfit());
  data.setStdLoss(deviations.getStdLoss());

  for (const auto& node : nodes) all.insert(all.end(), node->trades.begin(), node->trades.end());
  sortByTradeTime(all);
  data.setTrades(std::move(all));
  return data;
}

DefaultTrader::TradeHoldingStats DefaultTrader::calculateHoldingStats(const std::vector<TradePtr>& trades) {
  return holdingStatsOf(trades);
}

DefaultTrader::StdProfitAndLoss DefaultTrader::calculateProfitAndLossStandardDeviations(
    const std::vector<TradePtr>& trades) {
  return deviationsOf(trades);
}

}  // namespace marovex::engine
