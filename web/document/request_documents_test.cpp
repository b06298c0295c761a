/*
 * Checks the JSON of the requests and answers: which texts are accepted, which values missing keys
 * take, and the exact text written back. Reading is lenient about key order, numbers given as
 * strings and unknown keys, but strict about enum names. The two request types differ in what they
 * demand: a back-test request can be written as soon as it is made, an online request only once
 * four numbers are given. The date cases depend on the time zone that is set for the whole process
 * during static initialization.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/date_time_util.h"
#include "common/utc_time.h"
#include "web/document/back_test_request.h"
#include "web/document/online_request.h"
#include "web/document/responses.h"

namespace marovex::web {
namespace {

// This test binary runs in a zone nine hours ahead of UTC, set before anything reads the host's zone, so
// the default dates are checked against a known zone whatever the machine's own is.
const bool kFixedZone = [] {
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  // The value itself says nothing; it lets a namespace-scope constant run the lambda.
  return true;
}();

// In milliseconds, the unit of the epoch times below.
constexpr int64_t kHour = 3'600'000;

// The text of an untouched back-test request, whose dates alone depend on the day. It also pins
// the defaults and the number form: a fee of 0.0002 is written as 2.0E-4.
std::string requestText(const std::string& starDate, const std::string& endDate) {
  return R"({"botOrderType":"MARKET","preFetchBar":0,"initBalance":0.0,"makerFee":2.0E-4,"takerFee":4.0E-4,)"
         R"("indicatorParam":{},"starDateStr":")" +
         starDate + R"(","endDateStr":")" + endDate +
         R"(","coin":null,"mainInterval":null,"exchange":null,"otherIntervals":[],"btcDomIntervals":[],)"
         R"("botPath":null,"botName":null,"numberWorker":1,"enableCloseMode":true})";
}

// The end date is the local day of the given instant and the start date is 1 January of that same
// local year. The instants lie close to New Year, where a zone mix-up changes the year and so both
// dates.
TEST(RequestDocuments, DefaultDatesFollowTheLocalCalendar) {
  ASSERT_TRUE(kFixedZone);
  const int64_t newYearUtc = common::toEpochMilliUtc({2025, 1, 1, 0, 0, 0, 0});
  struct Case {
    int64_t at;
    common::ZoneId zone;
    const char* star;
    const char* end;
  };
  // Ten hours before the UTC new year it is 23:00 on 31 December in Tokyo, and two hours after it
  // is 21:00 on that day at five hours behind UTC. A thousand hours are 41 days and 16 hours,
  // which is 11 February 16:00 UTC and already 01:00 on the 12th in Tokyo.
  const std::vector<Case> cases = {
      // 01:00 on 1 January in Tokyo while UTC still shows 31 December.
      {newYearUtc - 8 * kHour, common::ZoneId::systemDefault(), "2025-01-01", "2025-01-01"},
      {newYearUtc - 8 * kHour, common::ZoneId::UTC(), "2024-01-01", "2024-12-31"},
      {newYearUtc - 10 * kHour, common::ZoneId::systemDefault(), "2024-01-01", "2024-12-31"},
      {newYearUtc + 2 * kHour, common::ZoneId::ofOffsetSeconds(-5 * 3600), "2024-01-01", "2024-12-31"},
      {newYearUtc + 1000 * kHour, common::ZoneId::systemDefault(), "2025-01-01", "2025-02-12"},
  };
  for (const Case& c : cases) {
    const auto dates = BackTestRequest::defaultDatesAt(c.at, c.zone);
    EXPECT_EQ(dates.starDateStr, c.star) << c.at;
    EXPECT_EQ(dates.endDateStr, c.end) << c.at;
  }
}

TEST(RequestDocuments, FreshBackTestRequestTakesTodayInTheHostZone) {
  // The clock is read on both sides of the construction because midnight may pass in between; the
  // request may then carry either day.
  const int64_t before = common::currentEpochMilli();
  const BackTestRequest request;
  const int64_t after = common::currentEpochMilli();
  // Today in Tokyo, derived independently of the zone code.
  const std::string todayBefore = common::DateTimeUtil::toDateStr(before + 9 * kHour);
  // Tokyo is nine hours ahead all year, so a fixed shift gives its date.
  const std::string todayAfter = common::DateTimeUtil::toDateStr(after + 9 * kHour);
  ASSERT_TRUE(request.getEndDateStr().has_value());
  EXPECT_TRUE(*request.getEndDateStr() == todayBefore || *request.getEndDateStr() == todayAfter);
  // Compared with the request's own end date, which comes from the same moment, so a change of
  // year during the test does no harm.
  EXPECT_EQ(request.getStarDateStr()->substr(0, 4), request.getEndDateStr()->substr(0, 4));
  EXPECT_EQ(request.getStarDateStr()->substr(4), "-01-01");
  EXPECT_EQ(request.toJson(), requestText(*request.getStarDateStr(), *request.getEndDateStr()));
}

TEST(RequestDocuments, PageRequestReadsInAnyOrderWithStringsAndUnknownKeys) {
  const auto request = BackTestRequest::fromJson(
      R"({"numberWorker":"4","indicatorParam":{"slow":"34,55,89","fast":"14,36,48"},"preFetchBar":"",)"
      R"("initBalance":"1000","makerFee":"0.0002","takerFee":null,"isEnableCloseMode":false,"coin":"BTCUSDT",)"
      R"("botOrderType":"LIMIT_ORDER","exchange":"binance_future","mainInterval":"5m","otherIntervals":["1h"],)"
      R"("btcDomIntervals":null,"botPath":"localhost:8888","botName":" my bot ","starDateStr":"2024-01-01",)"
      R"("endDateStr":"2024-02-01","somethingNew":[{"a":1}]})");
  EXPECT_EQ(request.getNumberWorker(), 4);
  // An empty string reads as 0, as null does for the fee below.
  EXPECT_EQ(request.getPreFetchBar(), 0);
  EXPECT_EQ(request.getTakerFee(), 0.0);
  // The text says isEnableCloseMode, but the key is enableCloseMode. The false is therefore
  // skipped as an unknown key and the default true stays.
  EXPECT_TRUE(request.isEnableCloseMode());
  EXPECT_EQ(request.getBotOrderType(), domain::BotOrderType::LIMIT_ORDER);
  EXPECT_EQ(request.getBotName(), " my bot ");
  // Keys are written in the document's fixed order, not the order they came in, while the entries
  // of indicatorParam keep theirs. A null list stays null and doesn't become the default empty
  // one.
  EXPECT_EQ(request.toJson(),
            R"({"botOrderType":"LIMIT_ORDER","preFetchBar":0,"initBalance":1000.0,"makerFee":2.0E-4,"takerFee":0.0,)"
            R"("indicatorParam":{"slow":"34,55,89","fast":"14,36,48"},"starDateStr":"2024-01-01",)"
            R"("endDateStr":"2024-02-01","coin":"BTCUSDT","mainInterval":"5m","exchange":"binance_future",)"
            R"("otherIntervals":["1h"],"btcDomIntervals":null,"botPath":"localhost:8888","botName":" my bot ",)"
            R"("numberWorker":4,"enableCloseMode":true})");
  EXPECT_THROW(BackTestRequest::fromJson(R"({"botOrderType":"market"})"), DocumentReadError);
}

// The four numbers have no default: their getters throw until a value is given, so a missing fee
// can't pass for a fee of 0.
TEST(RequestDocuments, OnlineRequestNeedsItsFourNumbersToBeWritten) {
  const auto empty = OnlineRequest::fromJson("{}");
  // Off by default here, whereas a fresh back-test request has it on.
  EXPECT_FALSE(empty.isEnableCloseMode());
  EXPECT_THROW(empty.getPreFetchBar(), std::logic_error);
  EXPECT_THROW(empty.getInitBalance(), std::logic_error);
  EXPECT_THROW(empty.getMakerFee(), std::logic_error);
  EXPECT_THROW(empty.getTakerFee(), std::logic_error);

  auto partial = OnlineRequest::fromJson(R"({"preFetchBar":"300","initBalance":100,"takerFee":"0.0004"})");
  try {
    // Only makerFee is missing, so the message has to name it. The exception is caught by hand
    // because its text is checked.
    partial.toJson();
    FAIL() << "a request without makerFee was written";
  } catch (const DocumentWriteError& e) {
    EXPECT_NE(std::string(e.what()).find("has no makerFee"), std::string::npos) << e.what();
  }
  partial.setMakerFee(0.0002);
  EXPECT_EQ(partial.getPreFetchBar(), 300);

  // null reads as 0 and counts as given, but for the history bars, which a null leaves unchosen.
  auto given = OnlineRequest::fromJson(
      R"({"preFetchBar":null,"initBalance":null,"makerFee":null,"takerFee":null,"pricePrecision":7,)"
      R"("indicatorParam":{"b":"2","a":"1"}})");
  EXPECT_EQ(given.getMakerFee(), 0.0);
  EXPECT_THROW(given.getPreFetchBar(), std::logic_error);
  // The null above left this number ungiven, and without this call the write below would throw.
  given.setPreFetchBar(0);
  EXPECT_EQ(given.getPricePrecision(), 7);
  given.setTickSize(2);
  // The copy must also carry which numbers were given, or it could not be written.
  const OnlineRequest copy = given;
  EXPECT_EQ(copy.toJson(),
            R"({"botOrderType":"MARKET","preFetchBar":0,"initBalance":0.0,"makerFee":0.0,"takerFee":0.0,)"
            R"("indicatorParam":{"b":"2","a":"1"},"coin":null,"mainInterval":null,"exchange":null,)"
            R"("otherIntervals":[],"btcDomIntervals":[],"botPath":null,"botName":null,"pricePrecision":7,)"
            R"("quantityPrecision":0,"tickSize":2,"enableCloseMode":false})");
}

// A repeated key keeps the place of its first appearance and takes the value of its last, and it
// adds no entry.
TEST(RequestDocuments, IndicatorParamOfAnySizeKeepsItsOrderAndTakesTheLastValueOfARepeatedKey) {
  struct Case {
    int keys;
    int repeatEvery;  // these keys come again at the end with a new value
  };
  // At 200,000 keys, looking through all earlier keys for each new one would take about 20 billion
  // comparisons.
  for (const Case& c : std::vector<Case>{{3, 2}, {16, 5}, {17, 4}, {200'000, 1000}}) {
    SCOPED_TRACE(c.keys);
    // Names in descending order, so that the kept order is the text's, not the names'.
    const auto name = [&](int i) { return "p" + std::to_string(c.keys - i); };
    std::string text = R"({"indicatorParam":{)";
    for (int i = 0; i < c.keys; ++i) text += (i ? ",\"" : "\"") + name(i) + R"(":")" + std::to_string(i) + "\"";
    // For 3 keys and a repeat of 2, the text holds p3, p2, p1 with the values 0, 1, 2, then p3 and
    // p1 again with "again 0" and "again 2".
    for (int i = 0; i < c.keys; i += c.repeatEvery) text += ",\"" + name(i) + R"(":"again )" + std::to_string(i) + "\"";
    text += "}}";

    const auto request = BackTestRequest::fromJson(text);
    const OrderedMap& params = *request.getIndicatorParam();
    ASSERT_EQ(params.size(), static_cast<size_t>(c.keys));
    int i = 0;
    for (const auto& [key, value] : params) {
      ASSERT_EQ(key, name(i));
      // Keys whose position is a multiple of repeatEvery came twice and must show the later value.
      ASSERT_EQ(value, (i % c.repeatEvery == 0 ? "again " : "") + std::to_string(i)) << key;
      ++i;
    }
  }
}

// Fields that were never set still appear, as null, 0 or an empty list, so a reader finds the same
// keys in each answer of a type.
TEST(RequestDocuments, AnswersWriteEveryKey) {
  struct Case {
    const char* name;
    std::function<std::string()> write;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"BackTestSubmitResponse", [] { return BackTestSubmitResponse("bot_x").toJson(); }, R"({"ident":"bot_x"})"},
      {"OnlineCreateResponse", [] { return OnlineCreateResponse().toJson(); }, R"({"ident":null,"onlineId":null})"},
      {"BackTestRunResponse", [] { return BackTestRunResponse().toJson(); },
       R"({"backTestRuns":[],"totalBackTestRun":0})"},
      {"CoinDto",
       [] {
         CoinDto coin;
         coin.setCoin("BTCUSDT");
         coin.setDeliveryDate(4133404800000);
         coin.setOnboardDate(1569398400000);
         coin.setPricePrecision(2);
         coin.setQuantityPrecision(3);
         return coin.toJson();
       },
       R"({"coin":"BTCUSDT","deliveryDate":4133404800000,"onboardDate":1569398400000,"zones":null,)"
       R"("pricePrecision":2,"quantityPrecision":3})"},
      {"CoinDto list", [] { return listToJson(std::vector<CoinDto>{}); }, "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.write(), c.text) << c.name;

  BackTestRun run(OrderedMap{{"fast", "10"}});
  run.setIdent("X");
  // The total is a number of its own and not the list's length: here a page of one run belongs to
  // 7.
  const BackTestRunResponse page({run}, 7);
  const BackTestRunResponse back = BackTestRunResponse::fromJson(page.toJson());
  EXPECT_EQ(back.getTotalBackTestRun(), 7);
  ASSERT_EQ(back.getBackTestRuns()->size(), 1u);
  // The run has no stored id; the one built from ident and parameters travels in the text.
  EXPECT_EQ(back.getBackTestRuns()->at(0).getId(), "X_fast=10");
}

}  // namespace
}  // namespace marovex::web
