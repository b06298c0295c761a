#pragma once
// An in-memory bot for engine tests and benchmarks: its signals and order details are set per bar index
// beforehand, and it notes which order details and close signals the engine asked for. Asking for a bar it
// has no answer for throws std::out_of_range, as a bot facade without an answer for that bar does.
// Also `scriptedSeries`, a decimal bar series built from rows of prices. One thread at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/duration.h"
#include "common/zoned_date_time.h"
#include "market/bar/base_bar_series.h"
#include "market/domain/base_bot.h"
#include "market/num/num.h"

namespace marovex::testing::scripted {

class ScriptedBot : public domain::BaseBot {
 public:
  explicit ScriptedBot(int32_t barCount) : flags_(static_cast<size_t>(barCount), 0) {}

  ScriptedBot& buyAt(int32_t idx, domain::TradeMetadata details) {
    flagAt(idx) |= kBuy;
    buyDetails_[idx] = std::move(details);
    return *this;
  }
  ScriptedBot& sellAt(int32_t idx, domain::TradeMetadata details) {
    flagAt(idx) |= kSell;
    sellDetails_[idx] = std::move(details);
    return *this;
  }
  ScriptedBot& closeBuyAt(int32_t idx) { flagAt(idx) |= kCloseBuy; return *this; }
  ScriptedBot& closeSellAt(int32_t idx) { flagAt(idx) |= kCloseSell; return *this; }
  ScriptedBot& withCharts(std::vector<domain::chart::Chart> charts) { chartList = std::move(charts); return *this; }

  void init(const std::map<std::string, std::string>& params) override {
    initParams = params;
    ++initCalls;
  }
  bool isBuy(int32_t idx) override { return flagAt(idx) & kBuy; }
  bool isSell(int32_t idx) override { return flagAt(idx) & kSell; }
  bool isCloseBuyPosition(int32_t idx) override {
    closeAsked.push_back("closeBuy@" + std::to_string(idx));
    return flagAt(idx) & kCloseBuy;
  }
  bool isCloseSellPosition(int32_t idx) override {
    closeAsked.push_back("closeSell@" + std::to_string(idx));
    return flagAt(idx) & kCloseSell;
  }
  domain::TradeMetadata buy(int32_t idx) override {
    detailsAsked.push_back("buy@" + std::to_string(idx));
    return detailsAt(buyDetails_, idx);
  }
  domain::TradeMetadata sell(int32_t idx) override {
    detailsAsked.push_back("sell@" + std::to_string(idx));
    return detailsAt(sellDetails_, idx);
  }

  std::map<std::string, std::string> initParams;
  int initCalls = 0;
  std::vector<std::string> detailsAsked;  // "sell@5", "buy@5" in asking order
  std::vector<std::string> closeAsked;    // "closeBuy@7", ...

 private:
  enum : uint8_t { kBuy = 1, kSell = 2, kCloseBuy = 4, kCloseSell = 8 };

  uint8_t& flagAt(int32_t idx) {
    if (idx < 0 || static_cast<size_t>(idx) >= flags_.size()) {
      throw std::out_of_range("No bot answer for bar " + std::to_string(idx));
    }
    return flags_[static_cast<size_t>(idx)];
  }
  static domain::TradeMetadata detailsAt(const std::map<int32_t, domain::TradeMetadata>& details, int32_t idx) {
    auto it = details.find(idx);
    return it == details.end() ? domain::TradeMetadata() : it->second;
  }

  std::vector<uint8_t> flags_;
  std::map<int32_t, domain::TradeMetadata> buyDetails_;
  std::map<int32_t, domain::TradeMetadata> sellDetails_;
};

// One bar of `scriptedSeries`: open = close.
struct PriceRow {
  double low;
  double high;
  double close;
};

// A decimal bar of `period` beginning at `beginMillis` (UTC).
inline market::Bar scriptedBar(int64_t beginMillis, PriceRow row = {1, 1, 1},
                               common::Duration period = common::Duration::ofMinutes(1)) {
  market::Num close = market::DecimalNum::valueOf(row.close);
  return market::Bar(period, common::ZonedDateTime::ofEpochMilliUtc(beginMillis).plus(period), close,
                     market::DecimalNum::valueOf(row.high), market::DecimalNum::valueOf(row.low), close,
                     market::DecimalNum::valueOf(int32_t{1}), market::DecimalNum::valueOf(int32_t{0}));
}

// Decimal bars of `period`, the first beginning at `firstBeginMillis`, one row each.
inline std::shared_ptr<market::BaseBarSeries> scriptedSeries(const std::vector<PriceRow>& rows,
                                                             common::Duration period, int64_t firstBeginMillis) {
  std::vector<market::Bar> bars;
  bars.reserve(rows.size());
  const int64_t step = period.toMillis();
  for (size_t i = 0; i < rows.size(); ++i) {
    bars.push_back(scriptedBar(firstBeginMillis + static_cast<int64_t>(i) * step, rows[i], period));
  }
  return std::make_shared<market::BaseBarSeries>(std::move(bars));
}

}  // namespace marovex::testing::scripted
