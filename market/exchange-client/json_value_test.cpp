/*
 * Checks the edges of readJson: what may stand around a top-level scalar, and numbers too large
 * for a decimal.
 */
#include "market/exchange-client/json_value.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace marovex::market {
namespace {

TEST(ReadJson, TopLevelScalarIsTheWholeTextButForBlanks) {
  struct Case {
    std::string text;
    JsonValue::Kind kind;  // Null also for a refused text, see `valid`
    bool valid;
  };
  // The refused texts are of two sorts: a good value with something after it, such as 1 2, and a
  // misspelt word such as truex, which is a single token and must fail on its spelling.
  const std::vector<Case> cases = {
      {"null", JsonValue::Kind::Null, true},     {"null \n", JsonValue::Kind::Null, true},
      {" true\t", JsonValue::Kind::Boolean, true}, {"false", JsonValue::Kind::Boolean, true},
      {"\"a\" ", JsonValue::Kind::Text, true},   {"\"a b\"", JsonValue::Kind::Text, true},
      {"12 ", JsonValue::Kind::Int32, true},     {"\"a\" x", JsonValue::Kind::Null, false},
      {"\"a\",1", JsonValue::Kind::Null, false}, {"falsel", JsonValue::Kind::Null, false},
      {"truex", JsonValue::Kind::Null, false},   {"nullx ", JsonValue::Kind::Null, false},
      {"null null", JsonValue::Kind::Null, false}, {"1 2", JsonValue::Kind::Null, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.valid) {
      EXPECT_THROW(readJson(c.text), JsonSyntaxError);
      continue;
    }
    EXPECT_EQ(readJson(c.text).kind(), c.kind);
  }
  EXPECT_EQ(readJson("\"a b\" ").asText(), "a b");
  EXPECT_FALSE(readJson("false").asBoolean());
}

TEST(ReadJson, NumbersBeyondWhatADecimalHoldsAreSyntaxErrors) {
  // The first number has 1000002 digits and sits in an array, the second has 1000001 and is the
  // whole text, so both routes to the number reader are tried. The third is short but has a huge
  // exponent.
  for (const std::string& text : {"[1" + std::string(1'000'001, '0') + "]", std::string(1'000'001, '7'),
                                  std::string("[1e99999999999]")}) {
    // Only the first 20 characters go into a failure message, as the texts run to a million.
    EXPECT_THROW(readJson(text), JsonSyntaxError) << text.substr(0, 20);
  }
}

}  // namespace
}  // namespace marovex::market
