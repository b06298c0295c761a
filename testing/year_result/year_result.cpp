/*
 * Builds a year of made-up one-minute candles, three moving averages over their closes, 2,000
 * trades and a daily balance, and saves them through the store. Candles come first, since the
 * averages and the trades are computed from them. One random generator with a fixed seed feeds
 * prices and trade results in turn, so adding or moving a draw changes all the data after it.
 */
#include "testing/year_result/year_result.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/number_text.h"
#include "web/document/back_test_result.h"
#include "web/document/candle_dto.h"
#include "web/document/chart_dto.h"

namespace marovex::testing {

StoredResult storeYearResult(const std::string& ident) {
  constexpr int64_t kMinute = 60'000;
  constexpr int64_t kStart = 1'704'067'200'000;  // 2024-01-01
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<web::CandleDto> candles;
  candles.reserve(kYearOfMinutes);
  std::vector<double> closes;
  closes.reserve(kYearOfMinutes);
  double close = 42000.0;
  for (size_t i = 0; i < kYearOfMinutes; ++i) {
    const double open = close;
    // A step of at most 30 either way, kept to one decimal and not below 1000. From an open of
    // 42000.0 a draw of 0.75 adds 0.25 * 60 = 15 and gives 42015.0.
    close = std::max(1000.0, std::round((open + (unit(random) - 0.5) * 60.0) * 10.0) / 10.0);
    const double high = std::round((std::max(open, close) + unit(random) * 20.0) * 10.0) / 10.0;
    const double low = std::round((std::min(open, close) - unit(random) * 20.0) * 10.0) / 10.0;
    const int64_t begin = kStart + static_cast<int64_t>(i) * kMinute;
    // The end is one millisecond before the next begin, so candles do not overlap.
    candles.emplace_back(begin, begin + kMinute - 1, open, close, high, low, std::round(unit(random) * 5000.0) / 100.0);
    closes.push_back(close);
  }
  const char* colors[] = {"#f7a21b", "#7e57c2", "#00a0b0"};
  std::vector<web::PlotDto> plots;
  for (size_t k = 0; k < 3; ++k) {
    const size_t window = 20 * (k + 1);
    std::vector<double> values(kYearOfMinutes, std::numeric_limits<double>::quiet_NaN());
    double sum = 0.0;
    for (size_t i = 0; i < kYearOfMinutes; ++i) {
      sum += closes[i];
      // The running sum drops the close that leaves the window, which avoids summing the window
      // anew for each candle. For window 20 the first 19 values stay NaN, index 19 averages closes
      // 0 to 19, and index 20 adds close 20 and drops close 0.
      if (i >= window) sum -= closes[i - window];
      if (i + 1 >= window) values[i] = sum / static_cast<double>(window);
    }
    web::PlotDto plot;
    plot.setName("sma" + std::to_string(window));
    plot.setColor(colors[k]);
    plot.setStyle("line");
    plot.setPricePrecision(1);
    plot.setValues(std::move(values));
    plots.push_back(std::move(plot));
  }
  web::ChartDto chart;
  chart.setName("averages");
  chart.setOverlay(true);
  chart.setPlotList(std::move(plots));

  constexpr size_t kTrades = 2000;
  // 525,600 / 2,000 is cut to 262, so the last trade uses candle 1999 * 262 = 523,738, within the
  // year.
  const size_t step = kYearOfMinutes / kTrades;
  std::vector<web::TradePointDto> trades;
  trades.reserve(kTrades);
  for (size_t i = 0; i < kTrades; ++i) {
    const web::CandleDto& bar = candles[i * step];
    const bool entry = i % 2 == 0;
    web::TradePointDto trade;
    trade.setTradeTime(bar.getBeginTime());
    trade.setPrice(common::fixedText(bar.getClose(), 1));
    trade.setStatus(entry ? "entry" : "exit");
    trade.setType(i % 3 == 1 ? "sell" : "buy");
    // Exits get a result from -18 to 22 with two decimals; entries get zero and take no random
    // draw.
    trade.setPnl(entry ? 0.0 : std::round((unit(random) - 0.45) * 4000.0) / 100.0);
    trade.setAmount(0.024);
    trade.setFee(0.4032);
    trade.setLog(entry ? "rsi=41.25,reason=cross" : "exit=tp");
    trade.setOrderPayload("");
    trade.setStoplossOrderPayload("");
    trade.setTakeProfitOrderPayload("");
    trades.push_back(std::move(trade));
  }
  std::vector<web::BalanceDto> balance;
  // One point a day, rising by 3.5 from 1000 to 2274 on the last day.
  for (int64_t day = 0; day < 365; ++day) balance.emplace_back(kStart + day * 86'400'000, 1000.0 + static_cast<double>(day) * 3.5);

  web::BackTestResult result;
  result.getRunFigures().profit = 1234.5;
  result.setChartDtos(std::vector<web::ChartDto>{std::move(chart)});
  result.setTradePointDtos(std::move(trades));
  result.setBalanceDtos(std::move(balance));
  web::BackTestCollection store;
  store.saveCandles(ident, candles);
  return {ident, store.saveBackTestResult(ident, result)};
}

}  // namespace marovex::testing
