/*
 * Runs the CSV reader on small files written into a temporary folder. Successful reads are
 * compared mostly through the open prices, which show at once which rows were kept, in which
 * order, and from which column they came. Failures are told apart by exception type, and for two
 * of them the message is examined for path and line. The last tests concern the path itself:
 * missing files, folders, pipes and relative names.
 */
#include "market/source/local_extractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/support/temporary_folder.h"

namespace marovex::market {
namespace {

const std::string kHeader = "openTime,open,high,low,close,volume,endTime";

// The members are public because expectFailure, a free function, calls write().
class LocalExtractorTest : public ::testing::Test {
 public:
  std::string write(const std::string& content) {
    // The counter gives each content a file of its own, f1.csv, f2.csv and so on, even within one
    // test.
    const std::string path = (dir_ / ("f" + std::to_string(++files_) + ".csv")).string();
    // Binary mode keeps "\r" and "\n" as written, which the line-end cases depend on. The unnamed
    // stream closes at the end of the statement, so the content is on disk before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::vector<Bar> read(const std::string& content) { return LocalExtractor::readBarsFromCSV(write(content)); }

  // Declared before dir_, whose initialiser asks it for the path.
  testing::TemporaryFolder temporary_{"local-extractor"};
  const std::filesystem::path dir_ = temporary_.path();
  int files_ = 0;
};

TEST_F(LocalExtractorTest, OneRowByName) {
  const std::vector<Bar> bars = read(kHeader + "\n0,1.5,2,1,1.8,10,60000\n");
  ASSERT_EQ(bars.size(), 1U);
  const Bar& bar = bars[0];
  // The reader passes on only end and period, so this checks 60000 - 60000 = 0.
  EXPECT_EQ(bar.getBeginTime().toEpochMilli(), 0);
  EXPECT_EQ(bar.getEndTime(), ZonedDateTime::ofEpochMilliUtc(60000));
  EXPECT_EQ(bar.getTimePeriod(), Duration::ofMinutes(1));
  EXPECT_EQ(bar.getOpenPrice()->toString(), "1.5");
  EXPECT_EQ(bar.getHighPrice()->toString(), "2");
  EXPECT_EQ(bar.getLowPrice()->toString(), "1");
  EXPECT_EQ(bar.getClosePrice()->toString(), "1.8");
  EXPECT_EQ(bar.getVolume()->toString(), "10");
  EXPECT_EQ(bar.getOpenPrice()->kind(), NumKind::Decimal);
  EXPECT_TRUE(bar.getAmount()->decimalValue().isZero());
  EXPECT_EQ(bar.getTrades(), 0);
}

// Texts of the open prices of the bars read from the content, or the failure kind.
std::string opens(const std::vector<Bar>& bars) {
  // No bars give an empty text, so one comparison covers the count, the order and the values.
  std::string out;
  for (const Bar& bar : bars) {
    if (!out.empty()) out += ' ';
    out += bar.getOpenPrice()->toString();
  }
  return out;
}

TEST_F(LocalExtractorTest, HeaderByNameOrPosition) {
  struct Case {
    const char* what;
    std::string content;
    std::string opens;
  };
  // The open price tells which field was read. With the duplicated name, field 1 holds 1 and field
  // 7 holds 7, so "7" proves that the later column wins. A capital letter, a leading space or a
  // byte-order mark makes the first name unknown; position then still finds open in field 1. The
  // exponent case also shows that a price keeps its form, "1.5E+3", and is not written out as
  // 1500.
  const std::vector<Case> cases = {
      {"names in another order", "endTime,volume,close,low,high,open,openTime\n60000,10,1.8,1,2,1.5,0\n", "1.5"},
      {"first line a data row: read by position, that row lost",
       "0,1,2,1,1.8,10,60000\n60000,2,2,1,1.8,10,120000\n120000,3,2,1,1.8,10,180000\n", "2 3"},
      {"eighth column: by position", kHeader + ",extra\n0,1.5,2,1,1.8,10,60000,x\n", "1.5"},
      {"capital O: by position", "OpenTime,open,high,low,close,volume,endTime\n0,4,2,1,1.8,10,60000\n", "4"},
      {"leading space: by position", " openTime,open,high,low,close,volume,endTime\n0,4,2,1,1.8,10,60000\n", "4"},
      {"byte-order mark: by position", "\xEF\xBB\xBF" + kHeader + "\n0,4,2,1,1.8,10,60000\n", "4"},
      {"duplicated name: the last column wins", "openTime,open,high,low,close,volume,endTime,open\n0,1,2,1,1,1,60000,7\n",
       "7"},
      {"empty file", "", ""},
      {"header only", kHeader + "\n", ""},
      {"blank lines everywhere", "\n\r\n" + kHeader + "\n\n0,1,2,1,1,1,60000\r\n\r\n\n0,2,2,1,1,1,60000", "1 2"},
      {"CR line ends", kHeader + "\r0,1,2,1,1,1,60000\r0,2,2,1,1,1,60000\r", "1 2"},
      {"quoted fields", "\"openTime\",\"open\",high,low,close,volume,endTime\n\"0\",\"1.5\"  ,2,1,1,1,\"60000\"\n",
       "1.5"},
      {"price in exponent form", kHeader + "\n0,1.5e3,2,1,1,1,60000\n", "1.5E+3"},
      {"signed times", kHeader + "\n+0,1,2,1,1,1,+60000\n", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(opens(read(c.content)), c.opens) << c.what;
  }
}

TEST_F(LocalExtractorTest, QuotedCommasAndLineEndsAreData) {
  // The quoted name "high\nx" is no column name, so the file is read by position.
  const std::vector<Bar> bars = read("openTime,open,\"high\nx\",low,close,volume,endTime,\"a,\"\"b\"\"\"\n"
                                     "0,1,2,1,1,1,60000,\"q,\r\n\"\"r\"\"\"\n0,2,2,1,1,1,60000\n");
  // Two bars mean that the line end inside the quotes did not start a record. The second row has
  // seven fields under an eight-name header, which is enough by position.
  EXPECT_EQ(opens(bars), "1 2");
}

TEST_F(LocalExtractorTest, PeriodMayBeZeroOrNegative) {
  // The second row ends before it opens: 60000 - 120000 = -60000 ms, one minute backwards. The
  // reader passes such periods on unchanged.
  const std::vector<Bar> bars = read(kHeader + "\n60000,1,1,1,1,1,60000\n120000,1,1,1,1,1,60000\n");
  ASSERT_EQ(bars.size(), 2U);
  EXPECT_TRUE(bars[0].getTimePeriod().isZero());
  EXPECT_EQ(bars[1].getTimePeriod(), Duration::ofMinutes(-1));
}

TEST_F(LocalExtractorTest, PeriodsUpToTheEndOfTheDurationRange) {
  // The second value is the largest period the reader accepts, the 64-bit maximum divided by
  // 1'000'000 and rounded down. Both lie beyond 9'223'372'036 whole seconds, in the last,
  // incomplete second of the range.
  for (const int64_t end : {int64_t{9'223'372'036'001}, int64_t{9'223'372'036'854}}) {
    const std::vector<Bar> bars = read(kHeader + "\n0,1,1,1,1,1," + std::to_string(end) + "\n");
    ASSERT_EQ(bars.size(), 1U);
    EXPECT_EQ(bars[0].getBeginTime().toEpochMilli(), 0);
    EXPECT_EQ(bars[0].getTimePeriod(), Duration::ofMillis(end));
  }
}

TEST_F(LocalExtractorTest, FailuresNameFileAndLine) {
  const std::string path = write(kHeader + "\n0,1,2,1,1,1,60000\n\n0,x,2,1,1,1,60000\n");
  try {
    // Reached only when nothing was thrown; without it a read that succeeds would pass the test.
    LocalExtractor::readBarsFromCSV(path);
    FAIL() << "no error";
  } catch (const NumberFormatError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("line 4"), std::string::npos) << message;
    EXPECT_NE(message.find("open"), std::string::npos) << message;
  }
}

TEST_F(LocalExtractorTest, BrokenQuotingNamesFileAndLine) {
  const std::string path = write(kHeader + "\n0,1,2,1,1,1,60000\n\n0,\"1\nx,2,1,1,1,60000\n");
  try {
    LocalExtractor::readBarsFromCSV(path);
    FAIL() << "no error";
  } catch (const CsvIoError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read CSV file " + path + ": line 4: unterminated quoted field");
  }
}

// EXPECT_THROW also accepts types derived from Error, so the cases name the most specific class:
// CsvColumnError and CsvHeaderError share the base std::invalid_argument.
template <typename Error>
void expectFailure(LocalExtractorTest& test, const std::string& content, const char* what) {
  EXPECT_THROW(LocalExtractor::readBarsFromCSV(test.write(content)), Error) << what;
}

TEST_F(LocalExtractorTest, Failures) {
  // A good row in itself, so the cases that use it fail because of their header.
  const std::string row = "0,1,2,1,1,1,60000\n";
  // The six names are all known, so the file is read by name and endTime is missing, although the
  // row has a seventh field.
  expectFailure<CsvColumnError>(*this, "openTime,open,high,low,close,volume\n" + row, "header without endTime");
  // Four fields reach as far as low; close, at index 4, is the first one missing.
  expectFailure<CsvColumnError>(*this, kHeader + "\n0,1,2,1\n", "record shorter than the header");
  // Unknown names switch to positions, where the missing seventh field is std::out_of_range
  // instead of CsvColumnError.
  expectFailure<std::out_of_range>(*this, "a,b\n" + std::string("0,1,2,1,1,1\n"), "six fields by position");
  expectFailure<CsvHeaderError>(*this, kHeader + ",\n" + row, "trailing comma in the header");
  expectFailure<CsvHeaderError>(*this, "openTime, ,high\n" + row, "blank header name");
  expectFailure<CsvIoError>(*this, kHeader + "\n0,\"1,2,1,1,1,60000\n", "unclosed quote");
  expectFailure<CsvIoError>(*this, kHeader + "\n0,\"1\"x,2,1,1,1,60000\n", "text after a closing quote");
  // The exponent form is accepted for a price but not for a time, which must be a plain integer.
  expectFailure<NumberFormatError>(*this, kHeader + "\n1.7e12,1,2,1,1,1,60000\n", "time in exponent form");
  expectFailure<NumberFormatError>(*this, kHeader + "\n0.0,1,2,1,1,1,60000\n", "time with a point");
  expectFailure<NumberFormatError>(*this, kHeader + "\n 0,1,2,1,1,1,60000\n", "time with a space");
  expectFailure<NumberFormatError>(*this, kHeader + "\n,1,2,1,1,1,60000\n", "empty time");
  expectFailure<NumberFormatError>(*this, kHeader + "\n0,nAn,2,1,1,1,60000\n", "NaN price");
  expectFailure<NumberFormatError>(*this, kHeader + "\n0,1,2,1,1, 1,60000\n", "volume with a space");
  expectFailure<NumberFormatError>(*this, kHeader + "\n0,1,2,,1,1,60000\n", "empty price");
  expectFailure<NumberFormatError>(*this, kHeader + "\n0,1,2,1,1,1,99999999999999999999\n", "time beyond 64 bits");
  // The difference is twice the 64-bit maximum, so the subtraction itself overflows.
  expectFailure<std::overflow_error>(*this, kHeader + "\n-9223372036854775807,1,2,1,1,1,9223372036854775807\n",
                                     "difference beyond 64 bits");
  // Here the subtraction fits in 64 bits, and the limit on the period refuses it.
  expectFailure<std::overflow_error>(*this, kHeader + "\n0,1,2,1,1,1,9223372036854775807\n",
                                     "period beyond the duration range");
  // Far too long for a decimal, yet reported with the same type as text that is no number.
  expectFailure<NumberFormatError>(*this, kHeader + "\n0," + std::string(1'000'001, '1') + ",2,1,1,1,60000\n",
                                   "a price of more digits than a decimal holds");
}

TEST_F(LocalExtractorTest, OnlyReadableRegularFiles) {
  EXPECT_THROW(LocalExtractor::readBarsFromCSV((dir_ / "missing.csv").string()), CsvIoError);
  EXPECT_THROW(LocalExtractor::readBarsFromCSV(dir_.string()), CsvIoError);
  const std::string fifo = (dir_ / "pipe.csv").string();
  // Nothing writes to this pipe, so a reader that opened it the ordinary way would wait forever
  // and the test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(LocalExtractor::readBarsFromCSV(fifo), CsvIoError);
}

TEST_F(LocalExtractorTest, RelativePathIsTakenFromTheWorkingDirectory) {
  const std::string path = write(kHeader + "\n0,1,2,1,1,1,60000\n");
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const std::vector<Bar> bars = LocalExtractor::readBarsFromCSV(std::filesystem::path(path).filename().string());
  // The working directory belongs to the whole process, so it is restored before the result is
  // checked.
  std::filesystem::current_path(old);
  EXPECT_EQ(bars.size(), 1U);
}

}  // namespace
}  // namespace marovex::market
