/*
 * Each test drives a fresh JsonWriter through chained calls and compares the text it holds with an
 * exact literal, so a stray space, comma or escape fails. The drain test instead compares pieces
 * joined from the callback and release with the text of an undrained writer, and the misuse test
 * expects exceptions.
 */
#include "common/json_writer.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

TEST(JsonWriter, WritesCompactNestedValuesInOrder) {
  JsonWriter w;
  w.beginArray()
      .beginObject()
      .key("openTime").value(int64_t{1704067200000})
      .key("open").numberText("42000.0")
      .key("ok").value(true)
      .key("ignore").null()
      .key("list").beginArray().endArray()
      .endObject()
      .beginObject().endObject()
      .endArray();
  EXPECT_TRUE(w.complete());
  EXPECT_EQ(w.text(), R"([{"openTime":1704067200000,"open":42000.0,"ok":true,"ignore":null,"list":[]},{}])");
}

TEST(JsonWriter, DrainedPiecesMakeTheSameText) {
  const auto writeSample = [](JsonWriter& w) {
    w.beginObject().key("values").beginArray();
    for (int i = 0; i < 300; ++i) w.value(static_cast<double>(i) / 8.0);
    w.endArray().key("name").value("year \"one\"").key("empty").beginObject().endObject().endObject();
  };
  JsonWriter whole;
  writeSample(whole);
  // Threshold 1 drains almost at every step, while 100000 exceeds the whole sample, so the
  // callback never runs and release returns everything.
  for (const size_t threshold : {size_t{1}, size_t{7}, size_t{64}, size_t{100000}}) {
    JsonWriter w;
    std::string drained;
    size_t largest = 0;
    w.drainEvery(threshold, [&](std::string_view piece) {
      drained += piece;
      largest = std::max(largest, piece.size());
    });
    writeSample(w);
    // The tail that never reached the threshold is still in the writer; without this the joined
    // text would lose its end.
    drained += w.release();
    EXPECT_EQ(drained, whole.text()) << threshold;
    // Text is checked after it is appended, so a piece may pass the threshold by a few bytes; 32
    // leaves room for the sample's longest token, the 14-byte escaped name.
    EXPECT_LT(largest, threshold + 32) << threshold;
  }
}

TEST(JsonWriter, EscapesExactlyTheControlCharactersQuoteAndBackslash) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Strings with control bytes give their length, since a plain literal would end at the NUL and
  // test an empty string. 0x7f is not below 32, so it stays raw.
  const std::vector<Case> cases = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001F")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"a/b", R"("a/b")"},
      {"caf\xc3\xa9 \x7f", "\"caf\xc3\xa9 \x7f\""},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    w.value(c.in);
    EXPECT_EQ(w.text(), c.out) << c.in;
  }
}

TEST(JsonWriter, DoublesUseTheShortestTextAndTheChosenNonFiniteForm) {
  // 1e7 is the first magnitude past plain notation: digit 1 with exponent10 8 is written as 1.0E7.
  JsonWriter w;
  const double inf = std::numeric_limits<double>::infinity();
  w.beginArray()
      .value(0.1)
      .value(1e7)
      .value(std::numeric_limits<double>::quiet_NaN(), NonFinite::AsString)
      .value(inf, NonFinite::AsString)
      .value(-inf, NonFinite::AsString)
      .value(inf, NonFinite::AsNull)
      .endArray();
  EXPECT_EQ(w.text(), R"([0.1,1.0E7,"NaN","Infinity","-Infinity",null])");
  JsonWriter rejecting;
  EXPECT_THROW(rejecting.value(inf), std::invalid_argument);
}

TEST(JsonWriter, MisuseIsRefused) {
  EXPECT_THROW(JsonWriter().beginObject().value(1), std::logic_error);  // member without key
  EXPECT_THROW(JsonWriter().beginArray().key("a"), std::logic_error);
  EXPECT_THROW(JsonWriter().beginArray().endObject(), std::logic_error);
  // A root takes one value, so the second has no place to go.
  EXPECT_THROW(JsonWriter().value(1).value(2), std::logic_error);
  EXPECT_THROW(JsonWriter().beginObject().key("a").endObject(), std::logic_error);
}

}  // namespace
}  // namespace marovex::common
