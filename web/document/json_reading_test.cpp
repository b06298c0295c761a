/*
 * Exercises the reading rules through the documents built on them: a case makes a small JSON text,
 * passes it to a document's fromJson, and compares the value read or the failure message. Messages
 * are mostly compared whole, so a change of wording in the reader shows up here. Two tests also
 * write with toJson, to show what a document keeps and that doubles survive the trip.
 */
#include "web/document/json_reading.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "web/document/back_test.h"
#include "web/document/back_test_request.h"
#include "web/document/back_test_result.h"
#include "web/document/candle_dto.h"
#include "web/document/chart_dto.h"

namespace marovex::web {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Only DocumentReadError is turned into text; another exception goes through and fails the test.
// "no failure" stands for a read that finished.
std::string failureOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const DocumentReadError& e) {
    return e.what();
  }
  return "no failure";
}

template <class Doc>
std::string readFailure(const std::string& text) {
  return failureOf([&] { Doc::fromJson(text); });
}

// Tells -0.0 from 0.0, which == takes as equal.
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

TEST(JsonReading, NumberMembersTakeNumbersStringsEmptyAndNull) {
  struct Case {
    const char* value;
    double expected;
  };
  // 1e400 lies beyond the largest double and reads as infinity, while -1e-400 is too small and
  // reads as zero with its sign kept. "5." is taken as a string, though a bare 1. is among the
  // malformed texts below.
  const std::vector<Case> cases = {
      {"0.0002", 0.0002},   {"\"0.0002\"", 0.0002}, {"\"1000\"", 1000.0},    {"\"\"", 0.0},
      {"null", 0.0},        {"\"NaN\"", NAN},       {"\"Infinity\"", kInf},  {"\"-Infinity\"", -kInf},
      {"-0.0", -0.0},       {"\"-0.0\"", -0.0},     {"1e400", kInf},         {"-1e-400", -0.0},
      {"\" 2.5 \"", 2.5},   {"7", 7.0},             {"2.0E-4", 0.0002},      {"\"5.\"", 5.0},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("{\"makerFee\":") + c.value + "}";
    const double read = BackTestRequest::fromJson(text).getMakerFee();
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(read)) << text;
    } else {
      EXPECT_TRUE(sameBits(read, c.expected)) << text << " read " << read;
    }
  }

  struct IntCase {
    const char* value;
    int64_t expected;
  };
  // A plus sign is taken inside quotes, and 2147483647 is the largest 32-bit value; one more fails
  // in the next test.
  for (const IntCase& c : std::vector<IntCase>{{"89", 89}, {"\"89\"", 89}, {"\"\"", 0}, {"null", 0}, {"-3", -3},
                                               {"\"+4\"", 4}, {"2147483647", 2147483647}}) {
    const std::string text = std::string("{\"preFetchBar\":") + c.value + "}";
    EXPECT_EQ(BackTestRequest::fromJson(text).getPreFetchBar(), c.expected) << text;
  }
  for (const IntCase& c : std::vector<IntCase>{{"1700000000000", 1700000000000}, {"\"-9223372036854775808\"", INT64_MIN}}) {
    const std::string text = std::string("{\"beginTime\":") + c.value + "}";
    EXPECT_EQ(CandleDto::fromJson(text).getBeginTime(), c.expected) << text;
  }

  struct FlagCase {
    const char* value;
    bool expected;
  };
  for (const FlagCase& c : std::vector<FlagCase>{{"true", true}, {"false", false}, {"\"true\"", true},
                                                 {"\"false\"", false}, {"\"\"", false}, {"null", false}}) {
    const std::string text = std::string("{\"enableCloseMode\":") + c.value + "}";
    EXPECT_EQ(BackTestRequest::fromJson(text).isEnableCloseMode(), c.expected) << text;
  }
}

TEST(JsonReading, WrongKindFailsTheWholeDocumentNamingThePath) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The integer messages differ by route: 1.5 is no integer at all and is shown as quoted text,
  // while 2147483648 parses as 64 bits, fails the 32-bit range and is shown as a plain number.
  // Null, which reads as 0 for a number, is refused for a choice and for an element of a text
  // list.
  const std::vector<Case> cases = {
      {R"({"makerFee":"abc"})", "makerFee: expected a number, found the text \"abc\""},
      {R"({"makerFee":true})", "makerFee: expected a number, found a boolean"},
      {R"({"makerFee":[1]})", "makerFee: expected a number, found an array"},
      {R"({"preFetchBar":1.5})", "preFetchBar: expected a 32-bit integer, found \"1.5\""},
      {R"({"preFetchBar":"1.5"})", "preFetchBar: expected a 32-bit integer, found the text \"1.5\""},
      {R"({"preFetchBar":2147483648})", "preFetchBar: expected a 32-bit integer, found 2147483648"},
      {R"({"numberWorker":"NaN"})", "numberWorker: expected a 32-bit integer, found the text \"NaN\""},
      {R"({"coin":5})", "coin: expected a text, found a number"},
      {R"({"coin":{}})", "coin: expected a text, found an object"},
      {R"({"otherIntervals":"5m"})", "otherIntervals: expected an array, found a text"},
      {R"({"otherIntervals":["5m",null]})", "otherIntervals[1]: expected a text, found null"},
      {R"({"indicatorParam":{"fast":5}})", "indicatorParam.fast: expected a text, found a number"},
      {R"({"indicatorParam":[]})", "indicatorParam: expected an object, found an array"},
      {R"({"botOrderType":"market"})", "botOrderType: \"market\" is not one of MARKET, LIMIT_ORDER"},
      {R"({"botOrderType":null})", "botOrderType: expected one of MARKET, LIMIT_ORDER, found null"},
      {R"({"enableCloseMode":"yes"})", "enableCloseMode: expected true or false, found the text \"yes\""},
      {R"({"enableCloseMode":1})", "enableCloseMode: expected true or false, found a number"},
  };
  for (const Case& c : cases) EXPECT_EQ(readFailure<BackTestRequest>(c.text), c.message) << c.text;

  EXPECT_EQ(failureOf([] { BackTest::fromJson(R"({"ident":"a","backTestRequest":{"numberWorker":"x"}})"); }),
            "backTestRequest.numberWorker: expected a 32-bit integer, found the text \"x\"");
  EXPECT_EQ(readFailure<BackTestResult>(R"({"tradePointDtos":[{},{"pnl":"x"}]})"),
            "tradePointDtos[1].pnl: expected a number, found the text \"x\"");
  EXPECT_EQ(readFailure<BackTestResult>(R"({"chartDtos":[{"plotList":[{"values":[1,"up"]}]}]})"),
            "chartDtos[0].plotList[0].values[1]: expected a number, found the text \"up\"");
  EXPECT_EQ(readFailure<BackTestResult>(R"({"drawDownVal":[]})"), "drawDownVal: expected an object, found an array");
}

TEST(JsonReading, MalformedTextsFail) {
  // 5, "text" and null are valid JSON but no object or array, so they fail as roots. The texts
  // under unknown show that skipped members are checked as well: 01, tru and \x are refused. The
  // last one nests 100000 arrays, far past the reader's limit of 1024, and must fail without
  // exhausting the stack.
  const std::vector<std::string> texts = {
      "",
      "{",
      "{} x",
      "{}{}",
      "5",
      "\"text\"",
      "null",
      R"({"coin":"a",})",
      R"({"coin" "a"})",
      R"({"makerFee":01})",
      R"({"makerFee":1.})",
      R"({"unknown":[1,,2]})",
      R"({"unknown":{"a":tru}})",
      R"({"unknown":01})",
      R"({"unknown":"\x"})",
      "{\"coin\":\"\xff\"}",
      std::string("{\"unknown\":") + std::string(100000, '[') + std::string(100000, ']') + "}",
  };
  for (const std::string& text : texts) {
    EXPECT_NE(readFailure<BackTestRequest>(text), "no failure") << text.substr(0, 40);
  }
  // An array passes readJsonText's own root check; the document then refuses it, and with no steps
  // the path reads document.
  EXPECT_EQ(readFailure<BackTestRequest>("[]"), "document: expected an object, found an array");
  EXPECT_EQ(readFailure<BackTestRequest>("{} x"), "document: content after the value");
}

TEST(JsonReading, UnknownMembersAreSkippedAndNotWrittenBack) {
  // The key is overlay, so isOverlay is skipped like extra and x, and the flag keeps its default
  // of false. Width comes in as a string and is written back as a number.
  const auto chart = ChartDto::fromJson(
      R"({"isOverlay":true,"extra":{"deep":[1,{"z":null},"s",-2.5e3,true]},"name":"c","width":"3","x":[]})");
  EXPECT_FALSE(chart.isOverlay());
  EXPECT_EQ(chart.getName(), "c");
  EXPECT_EQ(chart.getWidth(), 3);
  EXPECT_EQ(chart.toJson(),
            R"({"name":"c","backgroundColor":null,"width":3,"height":0,"plotList":[],"plotListHash":[],"overlay":false})");
  EXPECT_TRUE(ChartDto::fromJson(R"({"overlay":true})").isOverlay());
}

TEST(JsonReading, EscapedKeysAndTextsReadAsTheirCharacters) {
  const auto request = BackTestRequest::fromJson(R"({"co\u0069n":"a\"b\\c\/d\u00e9\n","botName":"\ud83d\ude00"})");
  EXPECT_EQ(request.getCoin(), "a\"b\\c/d\xc3\xa9\n");
  EXPECT_EQ(request.getBotName(), "\xf0\x9f\x98\x80");
}

// Every double, written and read back, is the same double, bit for bit.
TEST(JsonReading, DoublesRoundTripBitForBit) {
  // 0.0009999999999999998 and 9999999.999999998 are the doubles just below 0.001 and 1e7, so a
  // digit lost in writing would show. The float 0.1 widened to double differs from 0.1 and needs
  // more digits.
  std::vector<double> values = {0.0,
                                -0.0,
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(),
                                kInf,
                                -kInf,
                                0.1,
                                1e7,
                                9999999.999999998,
                                0.001,
                                0.0009999999999999998,
                                static_cast<double>(0.1f)};
  // The seed is fixed, so each run tests the same numbers. Random bit patterns spread over the
  // exponents, where a uniform range would hardly touch the small ones.
  std::mt19937_64 random(20240101);
  while (values.size() < 200000) {
    const double d = std::bit_cast<double>(random());
    // NaN is left out because its text does not keep which NaN it was.
    if (!std::isnan(d)) values.push_back(d);
  }
  PlotDto plot;
  plot.setValues(values);
  const std::vector<double> back = *PlotDto::fromJson(plot.toJson()).getValues();
  ASSERT_EQ(back.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_TRUE(sameBits(back[i], values[i])) << i << ": " << values[i] << " read " << back[i];
  }
}

}  // namespace
}  // namespace marovex::web
