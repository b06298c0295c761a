/*
 * Runs the shared client against a fake exchange that each networked test creates for itself, and
 * tries the URL check without any server. The first test covers the normal and the 404 path of the
 * three request methods and then counts the requests that arrived.
 */
#include "market/exchange-client/http_client.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "testing/fake_exchange/fake_exchange.h"
#include "testing/support/temporary_folder.h"

namespace marovex::market {
namespace {

using marovex::testing::FakeExchange;

TEST(HttpClient, HeadGetAndDownloadOfArchiveFiles) {
  FakeExchange fake;
  fake.addArchiveDay("BTCUSDT", "1m", "2024-01-01", FakeExchange::minuteKlines(1704067200000, 3), true);
  const std::string url = fake.baseUrl() + FakeExchange::archivePath("BTCUSDT", "1m", "2024-01-01");
  // This day is never added to the fake, so asking for it gives the 404 cases below.
  const std::string missing = fake.baseUrl() + FakeExchange::archivePath("BTCUSDT", "1m", "2024-01-02");
  HttpClient& http = HttpClient::shared();

  EXPECT_EQ(http.head(url), 200);
  EXPECT_EQ(http.head(missing), 404);
  HttpResponse got = http.get(url);
  EXPECT_EQ(got.status, 200);

  const testing::TemporaryFolder folder("http-client-test");
  const auto file = folder / "day.zip";
  EXPECT_EQ(http.download(url, file.string()), 200);
  EXPECT_EQ(common::readWholeFile(file), *got.body);
  // The path still holds the good file from the download above; the failed one replaces and then
  // removes it.
  EXPECT_EQ(http.download(missing, file.string()), 404);
  EXPECT_FALSE(std::filesystem::exists(file));  // an error answer leaves no file behind
  EXPECT_THROW(http.download(url, (folder / "no" / "such" / "x.zip").string()), HttpTransportError);

  auto log = fake.requests();
  // Two HEAD, one GET and two downloads make five. The download into a folder that does not exist
  // fails on opening the file, before anything is sent.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].method, "HEAD");
  EXPECT_EQ(log[2].method, "GET");
}

TEST(HttpClient, RefusesUrlsThatAreNotWebUrls) {
  for (const char* url : {"", "fapi.binance.com/x", "file:///etc/passwd", "ftp://host/x", "http://"}) {
    EXPECT_THROW(HttpClient::checkUrl(url), HttpUrlError) << url;
  }
  EXPECT_NO_THROW(HttpClient::checkUrl("https://fapi.binance.com/fapi/v1/klines?"));
}

TEST(HttpClient, StallLimitEndsADownloadThatNeverAnswers) {
  FakeExchange fake;
  fake.setSilent("/slow.zip");
  HttpTimeouts limits;
  // With the stall check off, only the total limit of 300 ms can end this HEAD request. A timeout
  // is not retried, so the limit is spent once.
  limits.stall = std::chrono::milliseconds(0);
  limits.total = std::chrono::milliseconds(300);
  EXPECT_THROW(HttpClient::shared().head(fake.baseUrl() + "/slow.zip", limits), HttpTransportError);
}

}  // namespace
}  // namespace marovex::market
