/*
 * Turns the trade data of one run into the result document: its figures, trade rows, charts and a
 * daily balance curve. The entry point checks its input, copies the figures, then builds the rows
 * with money values rounded as they are displayed. The curve is summed from those rounded rows,
 * not from the raw trades, so the rows must be complete first. The rest lists the JSON fields,
 * joined from groups so that numbers and records alternate in a set order.
 */
#include "web/document/back_test_result.h"

#include <stdexcept>
#include <unordered_map>

#include "common/number_text.h"
#include "common/utc_time.h"
#include "market/domain/price_precision_detector.h"

namespace marovex::web {

namespace {

constexpr int64_t kDayMillis = 86'400'000;

// A missing style becomes the text "null", not an absent value, and any style other than COLUMN
// becomes "line".
std::optional<std::string> styleText(const std::optional<domain::chart::PlotStyle>& style) {
  if (!style) return std::string("null");
  return *style == domain::chart::PlotStyle::COLUMN ? std::string("column") : std::string("line");
}

PlotDto toPlotDto(const domain::chart::Plot& plot) {
  PlotDto dto;
  dto.setName(plot.getName());
  dto.setColor(plot.getColor());
  dto.setPricePrecision(plot.getPricePrecision());
  dto.setStyle(styleText(plot.getStyle()));
  // Stays empty for a plot without values, so the plot then gets an empty list.
  std::vector<double> values;
  if (const auto& floats = plot.getIndicatorValues()) values.assign(floats->begin(), floats->end());  // exact widening
  dto.setValues(std::move(values));
  return dto;
}

ChartDto toChartDto(const domain::chart::Chart& chart) {
  ChartDto dto;
  dto.setName(chart.getName());
  dto.setWidth(chart.getWidth());
  dto.setHeight(chart.getHeight());
  dto.setOverlay(chart.isOverlay());
  dto.setBackgroundColor(chart.getBackgroundColor());
  std::vector<PlotDto> plots;
  plots.reserve(chart.getPlotList().size());
  for (const auto& plot : chart.getPlotList()) plots.push_back(toPlotDto(plot));
  dto.setPlotList(std::move(plots));
  return dto;
}

}  // namespace

// The caller must have set both streaks, both drawdowns and both run-ups, because they are
// dereferenced as they come. A missing coin or main series is refused before anything is built.
BackTestResult BackTestResult::from(const engine::ExitTradeData& data, const BackTestRequest& request) {
  if (!data.getCoinInfo()) throw std::invalid_argument("The run's figures name no coin");
  if (!data.getMainBarSeries()) throw std::invalid_argument("The run's figures carry no main series");
  BackTestResult result;
  result.figures_ = data.getRunFigures();
  result.lossStreak_ = StreakDto(*data.getLooseStreak());
  result.winStreak_ = StreakDto(*data.getWinStreak());
  result.drawDownVal_ = DrawdownDto(*data.getDrawDownVal());
  result.drawdownPer_ = DrawdownDto(*data.getDrawdownPer());
  result.runUpVal_ = RunUpDto(*data.getRunUpVal());
  result.runUpPer_ = RunUpDto(*data.getRunUpPer());

  const domain::CoinInfo& coin = *data.getCoinInfo();
  // Creates the list inside the result even when there are no trades, so such a run has an empty
  // list, not an absent one. The reference stays in use until the curve is built.
  std::vector<TradePointDto>& rows = result.tradePointDtos_.emplace();
  rows.reserve(data.getTrades().size());
  for (const engine::TradePtr& trade : data.getTrades()) {
    // One empty entry fails the whole result; skipping it would leave the rows and the curve short
    // of a trade.
    if (!trade) throw std::invalid_argument("The run's trade list holds an empty entry");
    rows.push_back(fromTrade(coin, *trade));
  }

  // Unlike the trades, absent charts stay absent in the result; a chart list that is present but
  // empty gives an empty list.
  if (const auto& charts = data.getCharts()) {
    std::vector<ChartDto>& chartDtos = result.chartDtos_.emplace();
    chartDtos.reserve(charts->size());
    for (const auto& chart : *charts) chartDtos.push_back(toChartDto(chart));
  }

  result.balanceDtos_ = result.buildBalanceOvertime(*data.getMainBarSeries(), rows, request.getInitBalance());
  return result;
}

// The price is kept as text, while pnl and fee become numbers again after rounding. An amount
// without a quantity precision is rounded the way a price is.
TradePointDto BackTestResult::fromTrade(const domain::CoinInfo& coinInfo, const engine::Trade& trade) {
  // The amount is a size at the exchange: at the coin's quantity precision where it has one.
  const double amount = amountAtQuantityPrecision(trade.getAmount(), coinInfo.getQuantityPrecision())
                            .value_or(parseFormattedValue(coinInfo, trade.getAmount()));
  return TradePointDto(trade.tradeTimeMillis(), formatPrice(coinInfo, trade.getPrice()), trade.getStatus(),
                       trade.getType(), parseFormattedValue(coinInfo, trade.getPnl()),
                       parseFormattedValue(coinInfo, trade.getFee()), amount, entriesText(*trade.getMisc(), ","));
}

// The precision is asked for with the value itself, not once per coin, so the price, pnl and fee
// of one trade may get different numbers of decimals.
std::string BackTestResult::formatPrice(const domain::CoinInfo& coinInfo, double value) {
  return common::fixedText(value, domain::PricePrecisionDetector::getPricePrecision(coinInfo, value));
}

// Rounds by way of the text, so the number equals what is displayed: at two decimals 1.234 becomes
// 1.23.
double BackTestResult::parseFormattedValue(const domain::CoinInfo& coinInfo, double value) {
  return common::parseDouble(formatPrice(coinInfo, value));
}

// Gives one point per UTC day, from the day of the first bar up to, but not including, the instant
// the last bar begins. If the first bar begins on day 10 at 06:00 and the last on day 12 at 00:00,
// the points are days 10 and 11; a last bar at 01:00 adds day 12.
std::vector<BalanceDto> BackTestResult::buildBalanceOvertime(const market::BaseBarSeries& series,
                                                             const std::vector<TradePointDto>& tradePoints,
                                                             double initBalance) const {
  // Both throw for a series without bars.
  const int64_t firstBegin = series.getFirstBar().getBeginTime().toEpochMilli();
  const int64_t lastBegin = series.getLastBar().getBeginTime().toEpochMilli();

  // Rows whose pnl rounded to 0 (entries, tiny exits) drop out with their fees; NaN counts as not 0.
  std::unordered_map<int64_t, double> amountByDay;
  for (const TradePointDto& row : tradePoints) {
    if (row.pnl == 0) continue;
    // Rows of one day add up: pnl 50 with fee 2 and pnl -10 with fee 1 give 48 - 11 = 37. floorDiv
    // rounds down, so a time before 1970 also lands on its own day.
    amountByDay.try_emplace(common::floorDiv(row.tradeTime, kDayMillis), 0.0).first->second += row.pnl - row.fee;
  }

  std::vector<BalanceDto> points;
  // Just an estimate: from day 10 at 18:00 to day 12 at 06:00 it reserves 2 places while the loop
  // makes 3 points, and the vector grows. The test keeps a negative difference from turning into a
  // huge size.
  if (firstBegin < lastBegin) points.reserve(static_cast<size_t>((lastBegin - firstBegin) / kDayMillis + 1));
  double value = initBalance;
  for (int64_t cursor = common::floorDiv(firstBegin, kDayMillis) * kDayMillis; cursor < lastBegin;
       cursor += kDayMillis) {
    // The cursor is a whole multiple of a day, so plain division is exact and matches the floorDiv
    // keys, even below zero.
    const auto day = amountByDay.find(cursor / kDayMillis);
    // The balance carries over: a day without rows repeats the previous value, and a NaN sum makes
    // every later point NaN as well.
    value = value + (day == amountByDay.end() ? 0.0 : day->second);
    points.emplace_back(cursor, value);
  }
  return points;
}

std::span<const DocumentField<BalanceDto>> BalanceDto::fields() {
  static constexpr DocumentField<BalanceDto> table[] = {
      memberField<&BalanceDto::time_>("time"),
      memberField<&BalanceDto::value_>("value"),
  };
  return table;
}

std::span<const DocumentField<BackTestResult>> BackTestResult::fields() {
  // The candles of a result live in the backtest's candle file: a text's own candles are never read.
  using Field = DocumentField<BackTestResult>;
  // The records are split into small groups because figure groups go between them in the joined
  // table.
  static constexpr Field balanceRecords[] = {
      memberField<&BackTestResult::drawDownVal_>("drawDownVal"),
      memberField<&BackTestResult::drawdownPer_>("drawdownPer"),
      memberField<&BackTestResult::runUpVal_>("runUpVal"),
      memberField<&BackTestResult::runUpPer_>("runUpPer"),
  };
  static constexpr Field streakRecords[] = {
      memberField<&BackTestResult::lossStreak_>("lossStreak"),
      memberField<&BackTestResult::winStreak_>("winStreak"),
  };
  static constexpr Field lists[] = {
      DocumentField<BackTestResult>{"candleDtos",
                                    [](const BackTestResult& doc, common::JsonWriter& w) {
                                      // When a candle writer is set, it produces the value of this
                                      // key itself and candleDtos_ is ignored.
                                      if (doc.candleWriter_) {
                                        doc.candleWriter_(w);
                                      } else {
                                        JsonCodec<std::optional<std::vector<CandleDto>>>::write(w, doc.candleDtos_);
                                      }
                                    },
                                    nullptr},
      memberField<&BackTestResult::chartDtos_>("chartDtos"),
      memberField<&BackTestResult::tradePointDtos_>("tradePointDtos"),
      memberField<&BackTestResult::balanceDtos_>("balanceDtos"),
      memberField<&BackTestResult::chartHash_>("chartHash"),
  };
  using Of = RunFiguresOf;
  // Built once, on the first call, which C++ makes safe across threads. It must stay static,
  // because the returned span points into it.
  static const std::vector<Field> table = joinFields<BackTestResult>({
      figureFields<BackTestResult, Of>(FigureGroup::Totals),
      balanceRecords,
      figureFields<BackTestResult, Of>(FigureGroup::Gains),
      streakRecords,
      figureFields<BackTestResult, Of>(FigureGroup::Rates),
      lists,
  });
  return table;
}

}  // namespace marovex::web
