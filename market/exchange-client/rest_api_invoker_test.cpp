/*
 * Checks, without a network call, how answers are judged and how kline rows become candles.
 * checkResponse runs over a table of literal answers, and toCandlesticks gets rows of 11, 12 and
 * 13 elements to fix the least length. Some expected messages are raised by the JSON views, so
 * changing their wording breaks these tests too.
 */
#include "market/exchange-client/rest_api_invoker.h"

#include <gtest/gtest.h>

#include "market/exchange-client/binance_api_exception.h"

namespace marovex::market {
namespace {

TEST(RestApiInvoker, CheckResponseAcceptsOrRefusesByContent) {
  struct Case {
    std::string answer;
    std::optional<std::string> type;  // absent: accepted
    std::string message;
  };
  // An array answer passes because parsing wraps it as "data", which leaves neither "success" nor
  // "code" to find. In the last two cases the key has a value of the wrong kind, so the view's
  // "RuntimeError" comes out instead of "ExecuteError".
  const std::vector<Case> cases = {
      {R"({"success":true,"code":500,"msg":"ignored"})", std::nullopt, ""},
      {R"({"code":200,"msg":"ok"})", std::nullopt, ""},
      {R"([[1],[2]])", std::nullopt, ""},
      {R"({"symbols":[]})", std::nullopt, ""},
      {R"({"success":false,"msg":"M"})", "ExecuteError", "[Executing] M"},
      {R"({"success":false,"code":"E1","msg":"M"})", "ExecuteError", "[Executing] E1: M"},
      {R"({"success":false})", "ExecuteError", "[Executing] "},
      {R"({"code":-1121,"msg":"Invalid symbol."})", "ExecuteError", "[Executing] -1121: Invalid symbol."},
      {R"({"code":-1003})", "ExecuteError", "[Executing] -1003: "},
      {R"({"success":"yes"})", "RuntimeError", "[Json] Get boolean error: success a text is not a boolean"},
      {R"({"code":"200"})", "RuntimeError", "[Json] Get integer error: code a text is not a 32-bit integer"},
  };
  for (const Case& c : cases) {
    JsonWrapper json = JsonWrapper::parseFromString(c.answer);
    if (!c.type) {
      EXPECT_NO_THROW(RestApiInvoker::checkResponse(json)) << c.answer;
      continue;
    }
    try {
      RestApiInvoker::checkResponse(json);
      ADD_FAILURE() << "accepted " << c.answer;
    } catch (const BinanceApiException& e) {
      EXPECT_EQ(e.getErrType(), c.type) << c.answer;
      EXPECT_EQ(std::string(e.what()), c.message) << c.answer;
    }
  }
}

TEST(RestApiRequestImpl, ConvertsKlineRowsOfTwelveOrMoreElements) {
  const std::string row12 =
      R"([1704067200000,"42000.10","42010.00","41990.5","42005.00000000","12.500",1704067259999,)"
      R"("525000.25",321,"6.250","262500.125","0"])";
  // Cuts off the closing bracket and appends a thirteenth element, which the conversion must
  // ignore.
  const std::string row13 = row12.substr(0, row12.size() - 1) + R"(,"extra"])";
  auto candles = RestApiRequestImpl::toCandlesticks(JsonWrapper::parseFromString("[" + row12 + "," + row13 + "]"));
  ASSERT_EQ(candles.size(), 2u);
  const Candlestick& c = candles[0];
  EXPECT_EQ(*c.getOpenTime(), 1704067200000);
  EXPECT_EQ(c.getOpen()->toString(), "42000.1");
  EXPECT_EQ(c.getHigh()->toString(), "42010");
  // 42010.00 arrives with two fraction digits and ends with scale 0, not only with a shorter text.
  EXPECT_EQ(c.getHigh()->scale(), 0);
  EXPECT_EQ(c.getLow()->toString(), "41990.5");
  EXPECT_EQ(c.getClose()->toString(), "42005");
  EXPECT_EQ(c.getVolume()->toString(), "12.5");
  EXPECT_EQ(*c.getCloseTime(), 1704067259999);
  EXPECT_EQ(c.getQuoteAssetVolume()->toString(), "525000.25");
  EXPECT_EQ(*c.getNumTrades(), 321);
  EXPECT_EQ(c.getTakerBuyBaseAssetVolume()->toString(), "6.25");
  EXPECT_EQ(c.getTakerBuyQuoteAssetVolume()->toString(), "262500.125");
  EXPECT_EQ(c.getIgnore()->toString(), "0");
  EXPECT_EQ(*candles[1].getOpenTime(), 1704067200000);

  EXPECT_TRUE(RestApiRequestImpl::toCandlesticks(JsonWrapper::parseFromString("[]")).empty());
  // This row ends at index 10, so reading index 11 fails. The good row before it does not help:
  // one short row fails the whole answer.
  const std::string row11 = R"([1704067200000,"1","1","1","1","1",1704067259999,"1",1,"1","1"])";
  try {
    RestApiRequestImpl::toCandlesticks(JsonWrapper::parseFromString("[" + row12 + "," + row11 + "]"));
    ADD_FAILURE() << "an eleven-element row was accepted";
  } catch (const BinanceApiException& e) {
    EXPECT_EQ(e.getErrType(), std::nullopt);
    EXPECT_STREQ(e.what(), "[Json] Index is out of bound or array is null");
  }
}

}  // namespace
}  // namespace marovex::market
