/*
 * Pins down the archive reader through its two public functions, by exact decimal representation
 * and by the text of its errors. The rows are written out in the tests, so no file or network is
 * needed.
 */
#include "market/source/archive_csv.h"

#include <gtest/gtest.h>

namespace marovex::market {
namespace {

constexpr const char* kHeader =
    "open_time,open,high,low,close,volume,close_time,quote_volume,count,taker_buy_volume,"
    "taker_buy_quote_volume,ignore";

TEST(ArchiveCsv, DecimalsTakeTheDigitsOfTheDoublesShortestText) {
  struct Case {
    const char* text;
    int64_t coefficient;
    int32_t scale;
  };
  // Each pair stands for coefficient / 10^scale: 420000 at scale 1 is 42000.0, and 10 at scale -6
  // is 10000000. Equal values with other digits would not do, which is why 0.0005 is expected as
  // 50 at scale 5 and not as 5 at scale 4.
  const std::vector<Case> cases = {
      {"42000", 420000, 1},   {"0.10000000", 1, 1},    {"42000.10", 420001, 1}, {"0.0005", 50, 5},
      {"0.00001", 10, 6},     {"10000000", 10, -6},    {"12345678.9", 123456789, 1}, {"0", 0, 1},
      {"-1.5", -15, 1},       {"0.001", 1, 3},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(archiveDecimal(c.text).sameRepresentation(Decimal::of(c.coefficient, c.scale)))
        << c.text << " gave " << archiveDecimal(c.text).toString();
  }
  for (const char* bad : {"", "abc", "1,5", "NaN", "Infinity"}) EXPECT_THROW(archiveDecimal(bad), ArchiveCsvError) << bad;
}

TEST(ArchiveCsv, HeaderSkippedOnlyWhenPresent) {
  const std::string row1 = "1704067200000,42000,42010.5,41990,42001,12.5,1704067259999,525000.25,321,6.25,262500.1,0";
  const std::string row2 = "1704067260000,42001,42011,41991,42002,1,1704067319999,1,1,1,1,0";
  const auto withHeader = readArchiveCsv(std::string(kHeader) + "\n" + row1 + "\n" + row2 + "\n");
  // The same rows without a header, with CRLF, an empty line between them and no line ending at
  // the end. The loop below expects the same candles from both texts.
  const auto without = readArchiveCsv(row1 + "\r\n\r\n" + row2);
  ASSERT_EQ(withHeader.size(), 2u);
  ASSERT_EQ(without.size(), 2u);
  for (const auto* list : {&withHeader, &without}) {
    const auto& c = (*list)[0];
    EXPECT_EQ(c.getOpenTime(), int64_t{1704067200000});
    EXPECT_EQ(c.getCloseTime(), int64_t{1704067259999});
    EXPECT_EQ(c.getNumTrades(), int32_t{321});
    EXPECT_TRUE(c.getOpen()->sameRepresentation(Decimal::of(420000, 1)));
    EXPECT_TRUE(c.getHigh()->sameRepresentation(Decimal::of(420105, 1)));
    EXPECT_TRUE(c.getTakerBuyQuoteAssetVolume()->sameRepresentation(Decimal::of(2625001, 1)));
    // The row does have a twelfth field, "0", but it must not reach the candle.
    EXPECT_FALSE(c.getIgnore().has_value());
    EXPECT_EQ((*list)[1].getOpenTime(), int64_t{1704067260000});
  }
  EXPECT_TRUE(readArchiveCsv("").empty());
  EXPECT_TRUE(readArchiveCsv(std::string(kHeader) + "\n").empty());
}

TEST(ArchiveCsv, QuotedFieldsAreUnquoted) {
  // Eleven fields are enough, and quotes may surround some fields of a record and not others.
  const auto candles = readArchiveCsv("\"1\",\"2.5\",3,4,5,6,\"7\",8,9,10,11");
  ASSERT_EQ(candles.size(), 1u);
  EXPECT_EQ(candles[0].getCloseTime(), int64_t{7});
  EXPECT_TRUE(candles[0].getOpen()->sameRepresentation(Decimal::of(25, 1)));
}

TEST(ArchiveCsv, BadRecordsFailNamingLineAndColumn) {
  struct Case {
    std::string text;
    std::string where;
  };
  // Columns count from 0, so the "x" in the fourth field is column 3. 2147483648 is one more than
  // a 32-bit trade count can hold. The last case starts as an error of the CSV reader and must
  // still arrive as ArchiveCsvError.
  const std::vector<Case> cases = {
      {"1,2,3,4,5,6,7,8,9,10", "line 1:"},
      {"1,2,3,4,5,6,7,8,9,10,11\n1,2,3,x,5,6,7,8,9,10,11", "line 2, column 3"},
      {"1,2,3,4,5,6,7,8,2147483648,10,11", "column 8"},
      {"1,2,3,4,5,6,7.5,8,9,10,11", "column 6"},
      {"1,2,3,4,5,6,7,8,9,10,\"11", "unterminated"},
  };
  for (const auto& c : cases) {
    try {
      readArchiveCsv(c.text);
      // Reached only when nothing was thrown. An exception of another type passes the handler
      // below and fails the test as well.
      ADD_FAILURE() << c.text;
    } catch (const ArchiveCsvError& e) {
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace marovex::market
