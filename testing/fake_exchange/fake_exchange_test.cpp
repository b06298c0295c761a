/*
 * Each test fills its own loopback server with data, queries it through a blocking HTTP client,
 * and compares the status and body with exact expected values. The server and its request log
 * belong to the fixture object, so every test starts with an empty log and can assert exact
 * request counts. Archive answers are unpacked with libzip, so the CSV inside is compared rather
 * than the compressed bytes.
 */
#include "testing/fake_exchange/fake_exchange.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

namespace marovex::testing {
namespace {

constexpr int64_t kDay = 1704067200000;  // 2024-01-01T00:00Z

// Reads the archive straight from the memory of `bytes`: the 0 passed for the buffer source leaves
// ownership with the caller, so `bytes` must outlive the archive handle. A missing member records
// a test failure and gives an empty string.
std::string unzipMember(const std::string& bytes, const std::string& member) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr);
  if (archive == nullptr) return {};
  EXPECT_EQ(zip_get_num_entries(archive, 0), 1);
  zip_stat_t stat;
  std::string content;
  if (zip_stat(archive, member.c_str(), 0, &stat) == 0) {
    zip_file_t* file = zip_fopen(archive, member.c_str(), 0);
    content.resize(stat.size);
    zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
  } else {
    ADD_FAILURE() << "no member " << member;
  }
  zip_close(archive);
  return content;
}

class FakeExchangeTest : public ::testing::Test {
 protected:
  // Must stay declared before `client`, whose initializer asks the already running server for its
  // URL.
  FakeExchange fake;
  httplib::Client client{fake.baseUrl()};
};

TEST_F(FakeExchangeTest, PagesKlinesLikeTheExchange) {
  fake.addKlines("BTCUSDT", "1m", FakeExchange::minuteKlines(kDay, 10));
  struct Case {
    std::string query;
    size_t rows;
    int64_t firstOpen;
  };
  // With ten bars, an end at minute 5 leaves bars 0 to 5, and a limit of 3 keeps the last three,
  // so the first row is minute 3. A start at minute 8 leaves only bars 8 and 9. A known symbol
  // without data for the interval gives an empty array, not an error.
  const std::vector<Case> cases = {
      {"symbol=BTCUSDT&interval=1m&startTime=" + std::to_string(kDay) + "&limit=4", 4, kDay},
      {"symbol=BTCUSDT&interval=1m&endTime=" + std::to_string(kDay + 5 * 60000) + "&limit=3", 3, kDay + 3 * 60000},
      {"symbol=BTCUSDT&interval=1m&startTime=" + std::to_string(kDay + 8 * 60000), 2, kDay + 8 * 60000},
      {"symbol=BTCUSDT&interval=5m", 0, 0},
  };
  for (const Case& c : cases) {
    auto res = client.Get(("/fapi/v1/klines?" + c.query).c_str());
    ASSERT_TRUE(res) << c.query;
    EXPECT_EQ(res->status, 200);
    size_t rows = 0;
    // Starting at index 1 skips the outer array's bracket, so each further "[" is one row and "[]"
    // counts 0.
    for (size_t at = res->body.find("[", 1); at != std::string::npos; at = res->body.find("[", at + 1)) ++rows;
    EXPECT_EQ(rows, c.rows) << c.query;
    if (c.rows > 0) {
      // The body opens with "[[", so the first open time starts at index 2; these epoch
      // milliseconds have 13 digits.
      EXPECT_EQ(res->body.substr(2, 13), std::to_string(c.firstOpen)) << c.query;
    }
  }
  auto bad = client.Get("/fapi/v1/klines?symbol=XXX&interval=1m");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body, R"({"code":-1121,"msg":"Invalid symbol."})");
}

TEST_F(FakeExchangeTest, ServesArchiveDaysAndRefusesMissingOnes) {
  auto klines = FakeExchange::minuteKlines(kDay, 2);
  fake.addArchiveDay("BTCUSDT", "1m", "2024-01-01", klines, true);
  fake.addArchiveDay("BTCUSDT", "1m", "2024-01-02", klines, false);
  const std::string path = FakeExchange::archivePath("BTCUSDT", "1m", "2024-01-01");
  EXPECT_EQ(path, "/data/futures/um/daily/klines/BTCUSDT/1m/BTCUSDT-1m-2024-01-01.zip");

  auto head = client.Head(path.c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  auto missing = client.Head(FakeExchange::archivePath("BTCUSDT", "1m", "2024-01-03").c_str());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto withHeader = client.Get(path.c_str());
  ASSERT_TRUE(withHeader);
  std::string csv = unzipMember(withHeader->body, "BTCUSDT-1m-2024-01-01.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "open_time,open,high,low,close,volume,close_time,quote_volume,count,"
                                           "taker_buy_volume,taker_buy_quote_volume,ignore");
  auto plain = client.Get(FakeExchange::archivePath("BTCUSDT", "1m", "2024-01-02").c_str());
  ASSERT_TRUE(plain);
  EXPECT_EQ(unzipMember(plain->body, "BTCUSDT-1m-2024-01-02.csv"), FakeExchange::csvOf(klines, false));
  EXPECT_EQ(csv, FakeExchange::csvOf(klines, true));

  auto log = fake.requests();
  // Two HEADs, then two GETs; the 404 is logged too, so index 2 is the first GET.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].method, "HEAD");
  EXPECT_EQ(log[0].path, path);
  EXPECT_EQ(log[2].method, "GET");
}

TEST_F(FakeExchangeTest, RecordsRawQueriesAndCannedAnswers) {
  fake.setError("/fapi/v1/exchangeInfo", 418, -1003, "Way too many requests");
  auto res = client.Get("/fapi/v1/exchangeInfo?a=1&b=x%20y");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 418);
  EXPECT_EQ(res->body, R"({"code":-1003,"msg":"Way too many requests"})");
  auto log = fake.requests("/fapi/v1/exchangeInfo");
  ASSERT_EQ(log.size(), 1u);
  // The query stays percent-encoded: "%20" is not turned into a blank.
  EXPECT_EQ(log[0].query, "a=1&b=x%20y");
  EXPECT_EQ(fake.maxInFlight(), 1);
}

}  // namespace
}  // namespace marovex::testing
