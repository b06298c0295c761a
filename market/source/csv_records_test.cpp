/*
 * Runs the CSV reader over short texts in both quoting modes: first where the modes agree, then
 * where they part, and last the line numbers it reports. Most cases go through readAll and compare
 * whole records, while the line test drives next() itself to look at recordLine() between records.
 */
#include "market/source/csv_records.h"

#include <gtest/gtest.h>

namespace marovex::market {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Copies each record's strings, as the next call to next() reuses them.
Records readAll(std::string_view text, CsvQuoting quoting) {
  CsvRecordReader reader(text, quoting);
  Records out;
  while (reader.next()) out.emplace_back(reader.fields().begin(), reader.fields().end());
  return out;
}

TEST(CsvRecordReader, BothDialects) {
  struct Case {
    const char* what;
    std::string text;
    Records records;
  };
  // Both modes agree here because each quoted stretch fills its field from first to last
  // character.
  const std::vector<Case> cases = {
      {"empty text", "", {}},
      {"only line ends", "\n\r\n\r", {}},
      {"LF, CR and CRLF end records; empty lines skipped", "a,b\n\nc\r\rd\r\n\r\ne", {{"a", "b"}, {"c"}, {"d"}, {"e"}}},
      {"spaces and empty fields are kept", " a , ,\n,", {{" a ", " ", ""}, {"", ""}}},
      {"quoted commas, line ends and doubled quotes", "\"a,b\",\"c\r\nd\",\"e\"\"f\"\n", {{"a,b", "c\r\nd", "e\"f"}}},
      {"empty quoted field", "\"\",x", {{"", "x"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readAll(c.text, CsvQuoting::FieldStart), c.records) << c.what;
    EXPECT_EQ(readAll(c.text, CsvQuoting::Anywhere), c.records) << c.what;
  }
}

TEST(CsvRecordReader, WhereAQuoteMayOpen) {
  EXPECT_EQ(readAll("a\"b,c", CsvQuoting::FieldStart), (Records{{"a\"b", "c"}}));
  // The first quote opens after a and takes in the comma; c, the quoted d and e then join on,
  // leaving a single field.
  EXPECT_EQ(readAll("a\"b,\"c\"d\"e", CsvQuoting::Anywhere), (Records{{"ab,cde"}}));
  EXPECT_EQ(readAll("\"a\"b,c", CsvQuoting::Anywhere), (Records{{"ab", "c"}}));
  EXPECT_THROW(readAll("\"a\"b,c", CsvQuoting::FieldStart), CsvFormatError);
  // Blanks after a closing quote: skipped where only blanks may follow it, data where the field goes on.
  EXPECT_EQ(readAll("\"a\" \t,b", CsvQuoting::FieldStart), (Records{{"a", "b"}}));
  EXPECT_EQ(readAll("\"a\" \t,b", CsvQuoting::Anywhere), (Records{{"a \t", "b"}}));
}

TEST(CsvRecordReader, LinesCountEveryLineEnd) {
  CsvRecordReader reader("h\n\n\"x\ny\rz\r\n\",1\r\n\nlast\n\"open", CsvQuoting::FieldStart);
  std::vector<size_t> lines;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reader.next());
    lines.push_back(reader.recordLine());
  }
  EXPECT_EQ(lines, (std::vector<size_t>{1, 3, 8}));
  try {
    reader.next();
    FAIL() << "no error";
  } catch (const CsvFormatError& e) {
    EXPECT_EQ(std::string(e.what()), "line 9: unterminated quoted field");
  }
}

}  // namespace
}  // namespace marovex::market
