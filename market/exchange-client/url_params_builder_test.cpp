/*
 * Pins the text that UrlParamsBuilder makes of the parameters put into it. The tests start from a
 * fresh builder, store values through chained putToUrl calls, then compare the whole result of
 * buildUrl, so order, separators and dropped entries are checked together. Further cases cover
 * refused names, the post body when url parameters alone were stored, and the percent encoding,
 * which is tested both directly and through a built url.
 */
#include "market/exchange-client/url_params_builder.h"

#include <functional>

#include <gtest/gtest.h>

#include "market/exchange-client/binance_api_exception.h"

namespace marovex::market {
namespace {

TEST(UrlParamsBuilder, KeepsOrderDropsAbsentAndEmptyValues) {
  auto builder = UrlParamsBuilder::build();
  EXPECT_EQ(builder.buildUrl(), "?");
  builder.putToUrl("symbol", "BTCUSDT")
      .putToUrl("interval", std::optional<CandlestickInterval>(CandlestickInterval::ONE_MINUTE))
      .putToUrl("startTime", std::optional<int64_t>(1000))
      .putToUrl("endTime", std::optional<int64_t>())
      .putToUrl("limit", std::optional<int32_t>(1400))
      .putToUrl("none", std::optional<std::string>())
      .putToUrl("empty", "")
      .putToUrl("noInterval", std::optional<CandlestickInterval>());
  EXPECT_EQ(builder.buildUrl(), "?symbol=BTCUSDT&interval=1m&startTime=1000&limit=1400");
  EXPECT_FALSE(builder.hasPostParam());
  // Url parameters must not leak into the post body.
  EXPECT_EQ(builder.buildPostBody().content, "");
  EXPECT_EQ(builder.buildPostBody().mediaType, "application/json");
}

// Replacing limit 500 with 1400 must not move it behind symbol.
TEST(UrlParamsBuilder, StoringAgainKeepsThePlaceAndTakesTheNewValue) {
  auto builder = UrlParamsBuilder::build();
  builder.putToUrl("limit", std::optional<int32_t>(500))
      .putToUrl("symbol", "ETHUSDT")
      .putToUrl("limit", std::optional<int32_t>(1400))
      .putToUrl("symbol", "")  // an empty value leaves the earlier one
      .putToUrl("offset", std::optional<int32_t>(-5));
  EXPECT_EQ(builder.buildUrl(), "?limit=1400&symbol=ETHUSDT&offset=-5");
}

TEST(UrlParamsBuilder, RefusesAnEmptyNameEvenWithoutValue) {
  auto builder = UrlParamsBuilder::build();
  // Each overload is called separately, so a missing name check in one cannot hide behind another.
  for (auto put : std::vector<std::function<void()>>{
           [&] { builder.putToUrl("", "x"); },
           [&] { builder.putToUrl("", std::optional<std::string>()); },
           [&] { builder.putToUrl("", std::optional<int32_t>()); },
           [&] { builder.putToUrl("", std::optional<int64_t>(7)); },
           [&] { builder.putToUrl("", std::optional<CandlestickInterval>(CandlestickInterval::DAILY)); }}) {
    try {
      put();
      // A non-fatal failure, so the remaining overloads still run.
      ADD_FAILURE() << "an empty name was stored";
    } catch (const BinanceApiException& e) {
      EXPECT_STREQ(e.what(), "[URL] Key can not be null");
      EXPECT_EQ(e.getErrType(), std::optional<std::string>("RuntimeError"));
    }
  }
  // The interval overload returns before it looks at the name.
  EXPECT_NO_THROW(builder.putToUrl("", std::optional<CandlestickInterval>()));
  // The refused calls must have left nothing behind.
  EXPECT_EQ(builder.buildUrl(), "?");
}

TEST(UrlParamsBuilder, EncodesValuesButNotNames) {
  struct Case {
    std::string value;
    std::string encoded;
  };
  // Multi-byte characters are escaped byte by byte: the two bytes C3 A9 become %C3%A9.
  const std::vector<Case> cases = {
      {"a b", "a%20b"},          {"a+b", "a%2Bb"},   {"a*b_c-d.e", "a*b_c-d.e"}, {"~", "%7E"},
      {"\xC3\xA9", "%C3%A9"},    {"a&b=c", "a%26b%3Dc"}, {"x/y?z", "x%2Fy%3Fz"},  {"%", "%25"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlParamsBuilder::urlEncode(c.value), c.encoded) << c.value;
    auto builder = UrlParamsBuilder::build();
    // The space and the plus would both change if names were encoded.
    builder.putToUrl("n a+me", c.value);
    EXPECT_EQ(builder.buildUrl(), "?n a+me=" + c.encoded);
  }
}

}  // namespace
}  // namespace marovex::market
