#include "engine/exit_trade_data.h"

#include <stdexcept>

#include "common/number_text.h"
#include "common/date_time_util.h"
#include "common/required.h"

namespace marovex::engine {

void Streak::add(const TradePtr& trade) {
  trades_.push_back(trade);
  // Running sums in trade order give the same result as summing the whole list again.
  sumPnl_ += trade->getPnl();
  sumFee_ += trade->getFee();
  count_ = static_cast<int32_t>(trades_.size());
  // Count and pnl are overwritten from the trades here, so values given earlier through setCount
  // or setPnl do not survive an add. Pnl 5 and 3 with a fee of 1 each give 8 - 2 = 6.
  pnl_ = sumPnl_ - sumFee_;
}

void Streak::clear() noexcept {
  trades_.clear();
  sumPnl_ = 0.0;
  sumFee_ = 0.0;
  count_ = 0;
  pnl_ = 0.0;
}

void Streak::setTrades(std::vector<TradePtr> v) {
  trades_ = std::move(v);
  // The sums must match the new list, because the next add continues from them.
  sumPnl_ = 0.0;
  sumFee_ = 0.0;
  for (const auto& trade : trades_) {
    sumPnl_ += trade->getPnl();
    sumFee_ += trade->getFee();
  }
}

// The drawdown, run-up and streak records exist from the start, so toString and
// getProfitToDrawdownRatio can dereference them without a check.
ExitTradeData::ExitTradeData()
    : drawDownVal_(std::make_shared<Drawdown>(std::string(Drawdown::DrawdownVal))),
      drawdownPer_(std::make_shared<Drawdown>(std::string(Drawdown::DrawdownPer))),
      runUpVal_(std::make_shared<RunUp>(std::string(RunUp::RunUpVal))),
      runUpPer_(std::make_shared<RunUp>(std::string(RunUp::RunUpPer))),
      capacityTimeChart_(std::make_shared<std::vector<std::string>>()),
      looseStreak_(std::make_shared<Streak>(std::string(Streak::LOOSE_STREAK))),
      winStreak_(std::make_shared<Streak>(std::string(Streak::WIN_STREAK))) {}

int32_t ExitTradeData::getWinLossTradeRatio() const noexcept {
  if (numLoss_ == 0) return 0;
  // Widened to 64 bits before multiplying, since numWin * 100 can exceed int32. The division
  // truncates: 7 wins and 3 losses give 233.
  return static_cast<int32_t>(static_cast<int64_t>(numWin_) * 100 / numLoss_);
}

double ExitTradeData::getWinRate() const noexcept {
  if (numWin_ == 0) return 0.0;
  return static_cast<double>(numWin_) * 100.0 / getTotalTrade();
}

double ExitTradeData::getLossRate() const noexcept {
  if (numLoss_ == 0) return 0.0;
  return static_cast<double>(numLoss_) * 100.0 / getTotalTrade();
}

double ExitTradeData::getAvgProfit() const noexcept { return numWin_ == 0 ? 0.0 : grossProfit_ / numWin_; }

double ExitTradeData::getAvgLoss() const noexcept { return numLoss_ == 0 ? 0.0 : grossLoss_ / numLoss_; }

double ExitTradeData::getProfitFactor() const noexcept {
  // Gross loss counts as a positive amount. A run without losses answers 0, not infinity.
  return grossProfit_ > 0 && grossLoss_ > 0 ? grossProfit_ / grossLoss_ : 0.0;
}

double ExitTradeData::getPayoffRatio() const noexcept {
  double avgProfit = getAvgProfit();
  double avgLoss = getAvgLoss();
  return avgProfit > 0 && avgLoss > 0 ? avgProfit / avgLoss : 0.0;
}

double ExitTradeData::getExpectedPayoff() const noexcept {
  int32_t total = getTotalTrade();
  return total == 0 ? 0.0 : (grossProfit_ - grossLoss_) / total;
}

double ExitTradeData::getAvgProfitability() const noexcept {
  // The rates are percentages, so the result is 100 times the amount per trade: 60 * 10 - 40 * 5 =
  // 400 where getExpectedPayoff gives 4.
  return getWinRate() * getAvgProfit() - getLossRate() * getAvgLoss();
}

double ExitTradeData::getProfitToDrawdownRatio() const noexcept {
  return getNetProfit() / drawDownVal_->getValue();
}

double ExitTradeData::getExpectancy() const noexcept {
  return (1 + getAvgProfit() / getAvgLoss()) * getWinRate() - 1;
}

RunFigures ExitTradeData::getRunFigures() const {
  RunFigures figures;
  figures.profit = profit_;
  figures.fee = fee_;
  figures.pnl = getPnl();
  figures.numLoss = numLoss_;
  figures.numWin = numWin_;
  figures.totalTrade = getTotalTrade();
  figures.winLossTradeRatio = getWinLossTradeRatio();
  figures.maximumWinTrade = maximumWinTrade_;
  figures.maximumLossTrade = maximumLossTrade_;
  figures.grossProfit = grossProfit_;
  figures.grossLoss = grossLoss_;
  figures.netProfit = getNetProfit();
  figures.avgProfit = getAvgProfit();
  figures.avgLoss = getAvgLoss();
  figures.profitFactor = getProfitFactor();
  figures.payoffRatio = getPayoffRatio();
  figures.expectedPayoff = getExpectedPayoff();
  figures.maxLossStreak = looseStreak_->getCount();
  figures.avgLossStreak = avgLossStreak_;
  figures.maxWinStreak = winStreak_->getCount();
  figures.avgWinStreak = avgWinStreak_;
  figures.avgHoldingHours = avgHoldingHours_;
  figures.avgHoldingWinningHours = avgHoldingWinningHours_;
  figures.avgHoldingLosingHours = avgHoldingLosingHours_;
  figures.winRate = getWinRate();
  figures.lossRate = getLossRate();
  figures.stdProfit = stdProfit_;
  figures.stdLoss = stdLoss_;
  figures.avgProfitability = getAvgProfitability();
  figures.profitToDrawdownRatio = getProfitToDrawdownRatio();
  figures.expectancy = getExpectancy();
  return figures;
}

void ExitTradeData::setDrawDownVal(DrawdownPtr v) {
  drawDownVal_ = common::required(std::move(v), "drawDownVal cannot be null");
}
void ExitTradeData::setDrawdownPer(DrawdownPtr v) {
  drawdownPer_ = common::required(std::move(v), "drawdownPer cannot be null");
}
void ExitTradeData::setRunUpVal(RunUpPtr v) {
  runUpVal_ = common::required(std::move(v), "runUpVal cannot be null");
}
void ExitTradeData::setRunUpPer(RunUpPtr v) {
  runUpPer_ = common::required(std::move(v), "runUpPer cannot be null");
}
void ExitTradeData::setLooseStreak(StreakPtr v) {
  looseStreak_ = common::required(std::move(v), "looseStreak cannot be null");
}
void ExitTradeData::setWinStreak(StreakPtr v) {
  winStreak_ = common::required(std::move(v), "winStreak cannot be null");
}
void ExitTradeData::setCapacityTimeChart(TextListPtr v) {
  capacityTimeChart_ = common::required(std::move(v), "capacityTimeChart cannot be null");
  // Pending points must go, or the next read would build texts from them and replace this list.
  capacityTimePoints_.reset();
}

void ExitTradeData::setCapacityTimeChart(BalancePointsPtr points) {
  capacityTimePoints_ = common::required(std::move(points), "capacityTimeChart cannot be null");
}

const TextListPtr& ExitTradeData::getCapacityTimeChart() const {
  if (capacityTimePoints_) {
    auto texts = std::make_shared<std::vector<std::string>>();
    texts->reserve(capacityTimePoints_->size());
    for (const BalancePoint& point : *capacityTimePoints_) {
      std::string text = common::fixedText(point.capacity, 2);
      text += '_';
      text += common::DateTimeUtil::toDateStr(point.timeMillis);
      texts->push_back(std::move(text));
    }
    capacityTimeChart_ = std::move(texts);
    // Dropped after the texts are stored, so an exception while building them leaves the points
    // for another try.
    capacityTimePoints_.reset();
  }
  return capacityTimeChart_;
}

// Leaves the capacity chart alone, so printing a record does not trigger the building of its
// texts.
std::string ExitTradeData::toString() const {
  std::string out = "ExitTradeData{profit=";
  common::appendShortestText(out, profit_);
  out += ", fee=";
  common::appendShortestText(out, fee_);
  out += ", pnl=";
  common::appendShortestText(out, getPnl());
  out += ", numWin=" + std::to_string(numWin_) + ", numLoss=" + std::to_string(numLoss_);
  out += ", drawDownVal=";
  common::appendShortestText(out, drawDownVal_->getValue());
  out += ", drawdownPer=";
  common::appendShortestText(out, drawdownPer_->getValue());
  out += ", trades=" + std::to_string(trades_.size()) + "}";
  return out;
}

}  // namespace marovex::engine
