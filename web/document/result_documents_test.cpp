/*
 * Pins the exact JSON text of the result documents: key order, number spelling, null against an
 * empty list, and what reading gives back. The tests mostly compare toJson() output or fragments
 * of it with literal text, and several feed the text back through a reader and write it again. A
 * renamed key, a moved table row or a changed number format therefore shows up as a text
 * difference. filledResult() supplies awkward values for the round-trip test, and tradeAt()
 * supplies trades that carry just a bar for the streak test. The digest test hashes the same text,
 * so a change in how a plot is written changes its digests too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/exit_trade_data.h"
#include "engine/trade.h"
#include "testing/support/scripted_bot.h"
#include "web/document/back_test_result.h"
#include "web/document/plot_digest.h"

namespace marovex::web {
namespace {

// JSON has no number literal for these values, so the expected texts below hold them as the quoted
// strings "Infinity", "-Infinity" and "NaN".
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keys are written even when their value is null, so readers can count on them. The client order
// ids of TradePointDto are the exception: they are unset here and their keys are absent from the
// expected text.
TEST(ResultDocuments, FreshDocumentsWriteEveryKeyInOrder) {
  // The document types differ, so a row holds a callable that returns text, and one loop can check
  // them all.
  struct Case {
    const char* name;
    std::function<std::string()> write;
    const char* text;
  };
  // Null and [] are different states: candleDtos starts unset, while chartDtos, tradePointDtos and
  // balanceDtos start as empty lists. A figure's member type decides its spelling:
  // winLossTradeRatio is an int32_t and writes 0, profit is a double and writes 0.0.
  const std::vector<Case> cases = {
      {"BackTestResult", [] { return BackTestResult().toJson(); },
       R"({"profit":0.0,"fee":0.0,"pnl":0.0,"numLoss":0,"numWin":0,"totalTrade":0,"winLossTradeRatio":0,)"
       R"("maximumWinTrade":0.0,"maximumLossTrade":0.0,"drawDownVal":null,"drawdownPer":null,"runUpVal":null,)"
       R"("runUpPer":null,"grossProfit":0.0,"grossLoss":0.0,"netProfit":0.0,"avgProfit":0.0,"avgLoss":0.0,)"
       R"("profitFactor":0.0,"payoffRatio":0.0,"expectedPayoff":0.0,"maxLossStreak":0,"avgLossStreak":0.0,)"
       R"("maxWinStreak":0,"avgWinStreak":0.0,"lossStreak":null,"winStreak":null,"avgHoldingHours":0.0,)"
       R"("avgHoldingWinningHours":0.0,"avgHoldingLosingHours":0.0,"winRate":0.0,"lossRate":0.0,"stdProfit":0.0,)"
       R"("stdLoss":0.0,"avgProfitability":0.0,"profitToDrawdownRatio":0.0,"expectancy":0.0,"candleDtos":null,)"
       R"("chartDtos":[],"tradePointDtos":[],"balanceDtos":[],"chartHash":""})"},
      {"BalanceDto", [] { return BalanceDto().toJson(); }, R"({"time":0,"value":0.0})"},
      {"CandleDto", [] { return CandleDto().toJson(); },
       R"({"beginTime":0,"endTime":0,"open":0.0,"close":0.0,"high":0.0,"low":0.0,"volume":0.0})"},
      {"TradePointDto", [] { return TradePointDto().toJson(); },
       R"({"tradeTime":0,"price":null,"status":null,"type":null,"pnl":0.0,"amount":0.0,"fee":0.0,"log":"",)"
       R"("orderPayload":"","stoplossOrderPayload":"","takeProfitOrderPayload":""})"},
      {"ChartDto", [] { return ChartDto().toJson(); },
       R"({"name":null,"backgroundColor":null,"width":0,"height":0,"plotList":[],"plotListHash":[],"overlay":false})"},
      {"PlotDto", [] { return PlotDto().toJson(); },
       R"({"name":null,"color":null,"values":null,"pricePrecision":0,"style":null})"},
      {"DrawdownDto", [] { return DrawdownDto().toJson(); },
       R"({"type":null,"value":0.0,"startDate":null,"endDate":null,"numberTrade":0})"},
      {"RunUpDto", [] { return RunUpDto().toJson(); },
       R"({"type":null,"value":0.0,"startDate":null,"endDate":null,"numberTrade":0})"},
      {"StreakDto", [] { return StreakDto().toJson(); },
       R"({"type":"loose","count":0,"pnl":0.0,"startDate":0,"endDate":0})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.write(), c.text) << c.name;
}

TEST(ResultDocuments, ConstructorsTakeTheirValuesInTheirOwnOrder) {
  // Close comes before high and low in both the arguments and the keys. The prices all differ, so
  // two swapped members would change the text.
  EXPECT_EQ(CandleDto(3600000, 3659999, 1.5, 2.5, 3.5, 0.5, 10).toJson(),
            R"({"beginTime":3600000,"endTime":3659999,"open":1.5,"close":2.5,"high":3.5,"low":0.5,"volume":10.0})");
  // Fee is the sixth argument and amount the seventh, but the keys put amount first: 0.02 must
  // land under "fee" and 3.0 under "amount".
  EXPECT_EQ(TradePointDto(7, "1.10", "exit", "sell", -1.0, 0.02, 3.0, "k=v").toJson(),
            R"({"tradeTime":7,"price":"1.10","status":"exit","type":"sell","pnl":-1.0,"amount":3.0,"fee":0.02,)"
            R"("log":"k=v","orderPayload":"","stoplossOrderPayload":"","takeProfitOrderPayload":""})");
}

// Fills a result with values that are easy to lose in text: negative zero, non-finite numbers, a
// widened float and a quoted name. The lists are appended to without being set first, which works
// because a fresh result and a fresh chart already hold empty ones.
BackTestResult filledResult() {
  BackTestResult result;
  result.getRunFigures().profit = -0.0;
  result.getRunFigures().fee = 2.0E-4;
  result.getRunFigures().pnl = 65000.12109375;
  result.getRunFigures().numWin = 3;
  result.getRunFigures().profitToDrawdownRatio = kNaN;
  result.getRunFigures().expectancy = kInf;
  result.getRunFigures().avgLoss = -kInf;
  engine::Drawdown drawdown{std::string(engine::Drawdown::DrawdownVal)};
  drawdown.setValue(12.5);
  drawdown.setStartDate("1700000000000");
  drawdown.setEndDate("1700000060000");
  result.setDrawDownVal(DrawdownDto(drawdown));
  // A record built from an engine drawdown without dates writes "0" for both, whereas the default
  // RunUpDto below keeps its dates null.
  result.setDrawdownPer(DrawdownDto(engine::Drawdown(std::string(engine::Drawdown::DrawdownPer))));
  result.setRunUpVal(RunUpDto(engine::RunUp(std::string(engine::RunUp::RunUpVal))));
  result.setRunUpPer(RunUpDto());
  result.setWinStreak(StreakDto());
  result.setLossStreak(StreakDto());
  ChartDto chart;
  chart.setName("rsi \"14\"");
  chart.setOverlay(true);
  PlotDto plot;
  // Widening 0.1f to double keeps the float's rounding error, so the text must read
  // 0.10000000149011612 and not 0.1.
  plot.setValues(std::vector<double>{static_cast<double>(0.1f), kNaN, -0.0, 1.0E7});
  plot.setStyle("line");
  chart.getPlotList()->push_back(plot);
  // push_back copies the chart, so its plot has to be added before this line.
  result.getChartDtos()->push_back(chart);
  result.getTradePointDtos()->push_back(TradePointDto(1, "2.00", "entry", "buy", 0.0, 0.1, 5.0, ""));
  result.getBalanceDtos()->push_back(BalanceDto(86400000, 1000.0));
  return result;
}

TEST(ResultDocuments, ResultRoundTripsWithNonFiniteAndNegativeZero) {
  const BackTestResult result = filledResult();
  const std::string text = result.toJson();
  // Small magnitudes use an exponent (2.0E-4). 65000.12109375 is exact in binary, its fraction
  // being 31/256, so its digits carry no rounding noise.
  EXPECT_NE(text.find(R"("profit":-0.0,"fee":2.0E-4,"pnl":65000.12109375,)"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"("avgLoss":-Infinity)"), std::string::npos);  // never a bare word
  EXPECT_NE(text.find(R"("avgLoss":"-Infinity")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("profitToDrawdownRatio":"NaN","expectancy":"Infinity")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("values":[0.10000000149011612,"NaN",-0.0,1.0E7])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("drawDownVal":{"type":"val","value":12.5,"startDate":"1700000000000",)"), std::string::npos);
  EXPECT_NE(text.find(R"("drawdownPer":{"type":"per","value":0.0,"startDate":"0","endDate":"0","numberTrade":0})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("balanceDtos":[{"time":86400000,"value":1000.0}])"), std::string::npos);

  const BackTestResult back = BackTestResult::fromJson(text);
  // The texts are compared because NaN is unequal to itself, which would defeat a comparison of
  // the values.
  EXPECT_EQ(back.toJson(), text);
  // -0.0 == 0.0 holds, so an equality check would miss a lost sign; signbit sees it.
  EXPECT_TRUE(std::signbit(back.getRunFigures().profit));
  EXPECT_TRUE(std::isnan(back.getRunFigures().profitToDrawdownRatio));
  EXPECT_EQ(back.getRunFigures().expectancy, kInf);
  EXPECT_EQ(back.getRunFigures().numWin, 3);
  EXPECT_TRUE(back.getChartDtos()->at(0).isOverlay());
}

TEST(ResultDocuments, ResultReadingSkipsCandlesAndForeignSpellings) {
  // Keys match by exact case: "drawDownPer" is not the result's "drawdownPer" and is skipped like
  // the unknown "note". A whole number in quotes is still accepted, so "4" reads as 4.
  const BackTestResult result = BackTestResult::fromJson(
      R"({"candleDtos":[{"beginTime":1}],"drawDownPer":{"value":1},"note":"x","numWin":"4","winStreak":{"count":2}})");
  // Candles are written when set but not read back, so the list stays unset even though the text
  // holds one.
  EXPECT_FALSE(result.getCandleDtos().has_value());
  EXPECT_FALSE(result.getDrawdownPer().has_value());
  EXPECT_EQ(result.getRunFigures().numWin, 4);
  EXPECT_EQ(result.getRunFigures().pnl, 0.0);
  // ASSERT stops the test here, since the next lines dereference the optional.
  ASSERT_TRUE(result.getWinStreak().has_value());
  EXPECT_EQ(result.getWinStreak()->getType(), "loose");  // the type the text left out keeps its default
  EXPECT_EQ(result.getWinStreak()->getCount(), 2);
  // Skipped keys are dropped, not carried along to the next write.
  EXPECT_EQ(result.toJson().find("note"), std::string::npos);

  // A result answered with its candles writes them.
  BackTestResult answered;
  answered.setCandleDtos(std::vector<CandleDto>{CandleDto(0, 59999, 1, 2, 3, 0.5, 9)});
  EXPECT_NE(answered.toJson().find(R"("candleDtos":[{"beginTime":0,"endTime":59999,"open":1.0,"close":2.0,)"),
            std::string::npos);
}

TEST(ResultDocuments, CandleFileIsOneArrayOfCandles) {
  // The second candle covers the number edge cases: 1e-5 and 2.0E7 need exponents, infinity needs
  // quotes and -0.0 must keep its sign.
  const std::vector<CandleDto> candles = {CandleDto(0, 59999, 1, 2, 3, 0.5, 9),
                                          CandleDto(3600000, 3659999, 1e-5, 2.0E7, kInf, -0.0, 0)};
  const std::string text = listToJson(candles);
  EXPECT_EQ(text,
            R"([{"beginTime":0,"endTime":59999,"open":1.0,"close":2.0,"high":3.0,"low":0.5,"volume":9.0},)"
            R"({"beginTime":3600000,"endTime":3659999,"open":1.0E-5,"close":2.0E7,"high":"Infinity","low":-0.0,)"
            R"("volume":0.0}])");
  const std::vector<CandleDto> back = listFromJson<CandleDto>(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].high, kInf);
  EXPECT_TRUE(std::signbit(back[1].low));
  EXPECT_EQ(listToJson(back), text);
  EXPECT_TRUE(listFromJson<CandleDto>("[]").empty());
  // The top level must be an array, and a number among the elements fails the whole read, even
  // after an object.
  EXPECT_THROW(listFromJson<CandleDto>("{}"), DocumentReadError);
  EXPECT_THROW(listFromJson<CandleDto>("[{},1]"), DocumentReadError);
}

// Makes a trade with nothing set but its bar, which is what the streak dates are taken from.
engine::TradePtr tradeAt(int64_t beginMillis) {
  auto trade = std::make_shared<engine::Trade>();
  trade->setTradeBar(testing::scripted::scriptedBar(beginMillis));
  return trade;
}

TEST(ResultDocuments, StreakDatesAreTheEarliestAndLatestTradeBars) {
  engine::Streak streak{std::string(engine::Streak::WIN_STREAK)};
  // The order is deliberately mixed: taking the first and last elements would give 3000000 and
  // 2000000, while the earliest and latest bars are 1000000 and 5000000.
  streak.setTrades({tradeAt(3'000'000), tradeAt(1'000'000), tradeAt(5'000'000), tradeAt(2'000'000)});
  streak.setCount(4);
  // The trades carry no result of their own, so the expected 12.25 shows that pnl is copied from
  // the streak and not summed again.
  streak.setPnl(12.25);
  const StreakDto dto(streak);
  EXPECT_EQ(dto.toJson(), R"({"type":"win","count":4,"pnl":12.25,"startDate":1000000,"endDate":5000000})");

  // With no trades there is no earliest or latest bar, and both dates stay 0.
  const StreakDto empty(engine::Streak{std::string(engine::Streak::LOOSE_STREAK)});
  EXPECT_EQ(empty.toJson(), R"({"type":"loose","count":0,"pnl":0.0,"startDate":0,"endDate":0})");
}

TEST(ResultDocuments, PlotDigestIsTheMd5OfTheCompactText) {
  PlotDto plot;
  plot.setName("rsi");
  plot.setColor("#ff0000");
  plot.setValues(std::vector<double>{static_cast<double>(0.1f), kNaN, 1.0E7, -0.0});
  plot.setPricePrecision(2);
  plot.setStyle("line");
  const std::string text = plot.toJson();
  // Checked with ASSERT because the digests depend on these bytes; if the text is off, the digest
  // mismatches below would explain nothing.
  ASSERT_EQ(text, R"({"name":"rsi","color":"#ff0000","values":[0.10000000149011612,"NaN",1.0E7,-0.0],)"
                  R"("pricePrecision":2,"style":"line"})");
  // Expected digests computed with an independent MD5 (Python's hashlib) over the same bytes.
  EXPECT_EQ(plotDigest(plot), "11DF4A0C9D5B63A91FCB07A59F650995");
  // Reading and writing again must give identical bytes, including "NaN" and -0.0, or a stored
  // plot would no longer match its digest.
  EXPECT_EQ(plotDigest(PlotDto::fromJson(text)), "11DF4A0C9D5B63A91FCB07A59F650995");
  // One changed digit in one field is enough for a different digest.
  plot.setPricePrecision(3);
  EXPECT_EQ(plotDigest(plot), "2386CD832751FB1D7830B0CF2381B3A0");
  PlotDto accented;
  // A letter outside ASCII, two bytes in UTF-8, pins how such a name enters the digest.
  accented.setName("\xc3\xa9");
  EXPECT_EQ(plotDigest(accented), "9D40D97ECC29FAD252422238847EA220");
  EXPECT_EQ(plotDigest(std::string_view()), "D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
}  // namespace marovex::web
