/*
 * Checks the JSON views by feeding literal texts to JsonWrapper::parseFromString and comparing
 * what the getters return or throw. Most failures are compared by error type and by the full
 * message, so rewording a message in the views breaks these tests. An array answer is reached
 * through getJsonArray("data"), and a row inside it through forEachAsArray, because the views have
 * no public getter for a nested array by index. The tests change no shared state, so their order
 * does not matter.
 */
#include "market/exchange-client/json_wrapper.h"

#include <gtest/gtest.h>

#include "market/exchange-client/binance_api_exception.h"

namespace marovex::market {
namespace {

// Runs `action`, expecting a BinanceApiException with that type and message.
template <typename Action>
void expectFailure(Action action, std::optional<std::string> type, const std::string& message) {
  try {
    action();
    // ADD_FAILURE records the failure without throwing, so the handler below cannot swallow it. An
    // exception of another type leaves the helper and fails the test.
    ADD_FAILURE() << "no failure, expected: " << message;
  } catch (const BinanceApiException& e) {
    // Passing std::nullopt demands that the exception carry no type; it does not skip the check.
    EXPECT_EQ(e.getErrType(), type) << message;
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// Hands back the message for callers that compare only its beginning, or only that something
// failed. An action that succeeds gives "(no failure)", which does not start with "[Json] ", so
// prefix checks fail then too.
template <typename Action>
std::string failureMessage(Action action) {
  try {
    action();
  } catch (const BinanceApiException& e) {
    return e.what();
  }
  return "(no failure)";
}

// The type carried by parse failures and by the getters that take a key. Some element getters,
// such as getStringAt, raise failures without a type and are tested with std::nullopt.
const std::optional<std::string> kRuntime = "RuntimeError";

TEST(JsonWrapper, ParsesObjectsWrapsArraysAndRefusesTheRest) {
  JsonWrapper empty = JsonWrapper::parseFromString("{}");
  EXPECT_EQ(empty.json().size(), 0u);
  // Spaces around the value are accepted, and an empty array is still wrapped, so the object has
  // its one key "data".
  JsonWrapper wrapped = JsonWrapper::parseFromString(" [] ");
  EXPECT_EQ(wrapped.json().size(), 1u);
  EXPECT_EQ(wrapped.getJsonArray("data").size(), 0u);
  // Only the outer array is wrapped, so the size counts the two rows, not the three numbers in
  // them.
  EXPECT_EQ(JsonWrapper::parseFromString("[[1,2],[3]]").getJsonArray("data").size(), 2u);

  struct Case {
    std::string text;
    std::string message;
  };
  // Three outcomes are told apart: a text with nothing to view (empty, blank or null), a
  // well-formed scalar, whose kind is named, and malformed text, which is quoted back whole. 01
  // and 1. belong to the last group because JSON allows no leading zero and wants a digit after
  // the point; {} {} does because more text follows the first value.
  const std::vector<Case> cases = {
      {"", "[Json] Unknown error when parse: "},
      {"  \n", "[Json] Unknown error when parse:   \n"},
      {"null", "[Json] Unknown error when parse: null"},
      {"42", "[Json] the answer is a 32-bit integer, not an object or array"},
      {"\"x\"", "[Json] the answer is a text, not an object or array"},
      {"[1,2", "[Json] Fail to parse json: [1,2"},
      {"{\"a\":}", "[Json] Fail to parse json: {\"a\":}"},
      {"[01]", "[Json] Fail to parse json: [01]"},
      {"[1.]", "[Json] Fail to parse json: [1.]"},
      {"{} {}", "[Json] Fail to parse json: {} {}"},
      {"<html>502</html>", "[Json] Fail to parse json: <html>502</html>"},
  };
  for (const Case& c : cases) {
    expectFailure([&] { JsonWrapper::parseFromString(c.text); }, kRuntime, c.message);
  }
}

TEST(JsonWrapper, RefusesNestingTooDeepToReadSafely) {
  // Writes `open` and `close` the same number of times around `inner`: two levels of {"a": around
  // 1 give {"a":{"a":1}}.
  auto nested = [](int levels, const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  // 1024 levels are the deepest accepted. Together with the refusal of 1025 arrays below, this
  // fixes the limit from both sides.
  EXPECT_NO_THROW(JsonWrapper::parseFromString(nested(1024, "[", "", "]")));
  EXPECT_NO_THROW(JsonWrapper::parseFromString(nested(1024, "{\"a\":", "1", "}")));
  // At 200000 levels a reader that called itself once per level without a limit could exhaust the
  // stack and end the process instead of throwing.
  for (const std::string& text : {nested(1025, "[", "", "]"), nested(200000, "[", "", "]"),
                                  nested(200000, "{\"a\":", "1", "}")}) {
    // Only the beginning is compared, as rfind with position 0 matches at the start or not at all.
    // The output on failure is cut to 60 characters to keep these huge texts out of the log.
    std::string message = failureMessage([&] { JsonWrapper::parseFromString(text); });
    EXPECT_EQ(message.rfind("[Json] Fail to parse json: ", 0), 0u) << message.substr(0, 60);
  }
}

TEST(JsonWrapper, GettersOnPresentNullAndMissingKeys) {
  JsonWrapper json = JsonWrapper::parseFromString(
      R"({"s":"text","i":42,"l":1704067200000,"big":123456789012345678901234567890,"d":1.50,"b":true,)"
      R"("n":null,"o":{"k":[1,"v"]},"a":[1,2],"dt":"0.01000000","bad":"abc"})");
  EXPECT_EQ(json.getString("s"), "text");
  EXPECT_EQ(json.getString("i"), "42");
  // getString keeps a number as it was written: these 30 digits fit no 64-bit integer, and 1.50
  // below keeps the zero that getBigDecimal drops.
  EXPECT_EQ(json.getString("big"), "123456789012345678901234567890");
  EXPECT_EQ(json.getString("d"), "1.50");
  EXPECT_EQ(json.getString("b"), "true");
  // A nested object comes back as JSON text rather than being refused.
  EXPECT_EQ(json.getString("o"), R"({"k":[1,"v"]})");
  EXPECT_EQ(json.getInteger("i"), 42);
  // By key, a small number may be read as a long. getLongAt is stricter and refuses an element in
  // the 32-bit range.
  EXPECT_EQ(json.getLong("i"), 42);
  EXPECT_EQ(json.getLong("l"), 1704067200000);
  EXPECT_TRUE(json.getBoolean("b"));
  EXPECT_EQ(json.getBigDecimal("dt").toString(), "0.01");
  EXPECT_EQ(json.getBigDecimal("d").toString(), "1.5");
  EXPECT_EQ(json.getBigDecimal("i").toString(), "42");

  // A null value: present, absent as text, refused by the typed getters.
  EXPECT_TRUE(json.containKey("n"));
  EXPECT_EQ(json.getString("n"), std::nullopt);
  EXPECT_EQ(json.getStringOrDefault("n", "def"), std::nullopt);
  expectFailure([&] { json.getLong("n"); }, kRuntime, "[Json] Get long error: n null");
  expectFailure([&] { json.getBoolean("n"); }, kRuntime, "[Json] Get boolean error: n null");
  expectFailure([&] { json.getBigDecimal("n"); }, kRuntime, "[Json] Get decimal error: n null");
  // A null value is reported as a missing array, in words of its own; a key that is really missing
  // gives the field message below.
  expectFailure([&] { json.getJsonArray("n"); }, kRuntime, "[Json] Array: n does not exist");

  // A missing key: every getter fails but getStringOrDefault.
  EXPECT_FALSE(json.containKey("x"));
  EXPECT_EQ(json.getStringOrDefault("x", "def"), "def");
  // The same message serves all six getters, so it names the key but not the getter that was
  // called.
  const std::string missing = "[Json] Get json item field: x does not exist";
  expectFailure([&] { json.getString("x"); }, kRuntime, missing);
  expectFailure([&] { json.getBoolean("x"); }, kRuntime, missing);
  expectFailure([&] { json.getInteger("x"); }, kRuntime, missing);
  expectFailure([&] { json.getLong("x"); }, kRuntime, missing);
  expectFailure([&] { json.getBigDecimal("x"); }, kRuntime, missing);
  expectFailure([&] { json.getJsonArray("x"); }, kRuntime, missing);

  // Values of another kind.
  expectFailure([&] { json.getInteger("l"); }, kRuntime,
                "[Json] Get integer error: l a 64-bit integer is not a 32-bit integer");
  // A number too wide for the getter is refused, never cut down to fit.
  expectFailure([&] { json.getLong("big"); }, kRuntime,
                "[Json] Get long error: big an integer beyond 64 bits is not a 64-bit integer");
  expectFailure([&] { json.getBoolean("s"); }, kRuntime, "[Json] Get boolean error: s a text is not a boolean");
  expectFailure([&] { json.getBigDecimal("bad"); }, kRuntime,
                "[Json] Get decimal error: bad \"abc\" is not a decimal number");
  expectFailure([&] { json.getJsonArray("s"); }, kRuntime, "[Json] Get array: s error");
}

TEST(JsonWrapper, NormalisesDecimals) {
  struct Case {
    std::string json;
    std::string plain;
    int32_t scale;
  };
  // 1.5e-7 is 15 with scale 8, hence 0.00000015. 1E+3 starts with scale -3 and is written out as
  // 1000 with scale 0. A zero loses all its fraction digits and its scale becomes 0.
  const std::vector<Case> cases = {
      {R"("0.01000000")", "0.01", 2}, {"100.00", "100", 0}, {"1E+3", "1000", 0}, {R"("0.00000000")", "0", 0},
      {R"("-2.500")", "-2.5", 1},     {"1.5e-7", "0.00000015", 8}, {R"("42000")", "42000", 0},
  };
  for (const Case& c : cases) {
    // The case is spliced in as it stands, so one table covers both bare numbers and quoted texts.
    Decimal d = JsonWrapper::parseFromString("{\"v\":" + c.json + "}").getBigDecimal("v");
    EXPECT_EQ(d.toPlainString(), c.plain) << c.json;
    EXPECT_EQ(d.scale(), c.scale) << c.json;
  }
  // Without an exponent this number would need a hundred million digits. Only the refusal is
  // checked, not its wording.
  EXPECT_NE(failureMessage([] { JsonWrapper::parseFromString(R"({"v":"1E+99999999"})").getBigDecimal("v"); }),
            "(no failure)");
  // Dropping the trailing zeros would push the scale past 32 bits.
  expectFailure([] { JsonWrapper::parseFromString(R"({"v":9002000e2147483647})").getBigDecimal("v"); }, kRuntime,
                "[Json] Get decimal error: v Decimal scale underflow");
  // The scale starts at -2147483647; dropping three zeros would make it -2147483650, below the
  // 32-bit minimum of -2147483648.
  expectFailure([] { JsonWrapper::parseFromString(R"({"v":"9002000e2147483647"})").getBigDecimal("v"); }, kRuntime,
                "[Json] Get decimal error: v Decimal scale underflow");
  // The element getter names the index instead of the key, and its failure has no type.
  expectFailure(
      [] { JsonWrapper::parseFromString(R"(["9002000e2147483647"])").getJsonArray("data").getBigDecimalAt(0); },
      std::nullopt, "[Json] Element 0: Decimal scale underflow");
}

TEST(JsonWrapper, ConvertsAnObjectToOneMapPerKey) {
  // The values are texts, not decimals, so "0.10" keeps its last zero and the number 5 becomes
  // "5". A null keeps its key, with an absent value.
  auto dicts = JsonWrapper::parseFromString(R"({"a":"0.10","b":5,"c":null})").convert2DictList();
  ASSERT_EQ(dicts.size(), 3u);
  EXPECT_EQ(dicts[0], (JsonDict{{"a", "0.10"}}));
  EXPECT_EQ(dicts[1], (JsonDict{{"b", "5"}}));
  EXPECT_EQ(dicts[2], (JsonDict{{"c", std::nullopt}}));
  EXPECT_TRUE(JsonWrapper::parseFromString("{}").convert2DictList().empty());
  // A key written twice keeps one entry, with the last value.
  auto repeated = JsonWrapper::parseFromString(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(repeated.convert2DictList().size(), 2u);
  EXPECT_EQ(repeated.getInteger("a"), 3);
}

TEST(JsonWrapperArray, ElementGettersTestWidthAndKind) {
  // The row mixes the kinds an element getter can meet; the checks below refer to them by index,
  // from 0 to 11.
  JsonWrapperArray row = JsonWrapper::parseFromString(
                             R"([[1704067200000,"0.0100",5,null,"abc",0.01,2147483648,"x",[],{},true,"1"]])")
                             .getJsonArray("data");
  // JsonWrapperArray has no default constructor, so a null view holds the place until the walk
  // assigns the single inner row. Had nothing been assigned, the size would be 0 and the assertion
  // below would stop the test.
  JsonWrapperArray a = JsonWrapperArray(nullptr);
  row.forEachAsArray([&](const JsonWrapperArray& r) { a = r; });
  ASSERT_EQ(a.size(), 12u);

  EXPECT_EQ(a.getLongAt(0), 1704067200000);
  // 2147483648 is one above the 32-bit maximum, so it is the smallest positive number getLongAt
  // accepts.
  EXPECT_EQ(a.getLongAt(6), 2147483648);
  expectFailure([&] { a.getLongAt(2); }, kRuntime,
                "[Json] Cannot get long at index 2 in array: a 32-bit integer is not a 64-bit integer");
  expectFailure([&] { a.getLongAt(3); }, kRuntime, "[Json] Cannot get long at index 3 in array: null");
  // getLongAt puts the inner failure's text inside its own message, hence the second "[Json] ".
  // getStringAt lets the same failure out as it is, without a type.
  expectFailure([&] { a.getLongAt(12); }, kRuntime,
                "[Json] Cannot get long at index 12 in array: [Json] Index is out of bound or array is null");

  EXPECT_EQ(a.getIntegerAt(2), 5);
  EXPECT_EQ(a.getIntegerAt(3), std::nullopt);
  expectFailure([&] { a.getIntegerAt(6); }, kRuntime,
                "[Json] Cannot get integer at index 6 in array: a 64-bit integer is not a 32-bit integer");

  EXPECT_EQ(a.getStringAt(1), "0.0100");
  EXPECT_EQ(a.getStringAt(3), std::nullopt);
  expectFailure([&] { a.getStringAt(12); }, std::nullopt, "[Json] Index is out of bound or array is null");
  expectFailure([&] { a.getStringAt(2); }, std::nullopt, "[Json] Element 2: a 32-bit integer is not a text");

  EXPECT_EQ(a.getBigDecimalAt(1).toString(), "0.01");
  // The bare 0.01 is refused although the quoted "0.0100" at index 1 is read.
  expectFailure([&] { a.getBigDecimalAt(5); }, std::nullopt, "[Json] Element 5: a decimal is not a text");
  expectFailure([&] { a.getBigDecimalAt(3); }, std::nullopt, "");
  expectFailure([&] { a.getBigDecimalAt(4); }, std::nullopt, "[Json] Element 4: \"abc\" is not a decimal number");
  // A negative index has its own message, distinct from the one for an index past the end.
  expectFailure([&] { a.getBigDecimalAt(-1); }, std::nullopt, "[Json] index -1 is negative");

  // A view of no array fails like an index out of bounds; it does not crash.
  expectFailure([&] { JsonWrapperArray(nullptr).getStringAt(0); }, std::nullopt,
                "[Json] Index is out of bound or array is null");
}

TEST(JsonWrapperArray, IterationStopsAtTheFirstElementOfAnotherKind) {
  JsonWrapperArray mixed = JsonWrapper::parseFromString(R"([[1],[2],"three",[4]])").getJsonArray("data");
  int handled = 0;
  expectFailure([&] { mixed.forEachAsArray([&](const JsonWrapperArray&) { ++handled; }); }, kRuntime,
                "[Json] Parse array error in forEachAsArray");
  // Kinds are tested during the walk, not beforehand: [1] and [2] have been handled when "three"
  // fails, and [4] is not reached. A caller must therefore expect partial work after a failure.
  EXPECT_EQ(handled, 2);
  expectFailure([&] { mixed.forEach([](const JsonWrapper&) {}); }, kRuntime, "[Json] Parse array error in forEach");
  expectFailure([&] { mixed.forEachAsString([](const std::string&) {}); }, kRuntime,
                "[Json] Parse array error in forEachAsString");
  auto texts = JsonWrapper::parseFromString(R"(["a","b"])").getJsonArray("data").convert2StringList();
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
  // The message names forEachAsString because the conversion walks the array through it. A null is
  // neither skipped nor turned into an empty text.
  expectFailure([] { JsonWrapper::parseFromString(R"(["a",null])").getJsonArray("data").convert2StringList(); },
                kRuntime, "[Json] Parse array error in forEachAsString");

  // A failure of the handler passes out unchanged and ends the walk.
  JsonWrapperArray objects = JsonWrapper::parseFromString(R"([{"k":1},{"k":2}])").getJsonArray("data");
  handled = 0;
  // The handler's own message must survive, not be replaced by "Parse array error in forEach". The
  // second object is then not visited.
  expectFailure([&] { objects.forEach([&](const JsonWrapper& o) { ++handled; o.getString("missing"); }); },
                kRuntime, "[Json] Get json item field: missing does not exist");
  EXPECT_EQ(handled, 1);
}

TEST(JsonWrapper, ViewsKeepTheParseResultAlive) {
  // The wrapper returned by parseFromString dies at the end of this statement, so `rows` has to
  // keep the parsed data alive itself.
  JsonWrapperArray rows = JsonWrapper::parseFromString(R"({"data":[["1.5"]]})").getJsonArray("data");
  std::optional<JsonWrapperArray> first;
  // `r` is lent for the length of the call; the copy in `first` is what is read afterwards.
  rows.forEachAsArray([&](const JsonWrapperArray& r) { first = r; });
  EXPECT_EQ(first->getStringAt(0), "1.5");
}

TEST(JsonWrapper, ReadsLargeObjectsAndDeepText) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  // k7 is already there with the number 7, so it is replaced, not added: k0 to k99 and esc make
  // 101 keys.
  text += ",\"k7\":\"again\",\"esc\":\"a\\\"b\\u00e9\"}";
  JsonWrapper json = JsonWrapper::parseFromString(text);
  EXPECT_EQ(json.json().size(), 101u);
  EXPECT_EQ(json.getInteger("k99"), 99);
  EXPECT_EQ(json.getString("k7"), "again");
  EXPECT_EQ(json.getString("esc"), "a\"b\xC3\xA9");
  // The repeated key keeps its first position, index 7, while taking the last value.
  EXPECT_EQ(json.convert2DictList()[7], (JsonDict{{"k7", "again"}}));
}

}  // namespace
}  // namespace marovex::market
