// BinanceExtractor: days from the exchange's public daily archive, one ZIP file with one CSV file each.

#include "market/source/binance_extractor.h"

#include <chrono>

#include <fmt/format.h>

#include "common/date_time_util.h"
#include "common/file_util.h"
#include "common/logging.h"
#include "common/settings.h"
#include "market/exchange-client/http_client.h"
#include "market/source/archive_csv.h"
#include "market/source/day_cache.h"
#include "market/source/temporary_files.h"
#include "market/source/zip_member.h"

namespace marovex::market {

namespace {

constexpr std::string_view kDefaultArchiveBaseUrl = "https://data.binance.vision";

// A connection that never answers must not hold a day, its worker and the build for ever.
const HttpTimeouts kHeadTimeouts{std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(30)};
const HttpTimeouts kDownloadTimeouts{std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::minutes(5)};

// For BTCUSDT, 1m and 2024-03-01 the path ends in /klines/BTCUSDT/1m/BTCUSDT-1m-2024-03-01.zip.
// The symbol goes in unescaped, so it must have passed checkSymbol, which getCandles calls first.
std::string archiveUrl(const std::string& symbol, std::string_view code, const std::string& day) {
  return fmt::format("{}/data/futures/um/daily/klines/{}/{}/{}-{}-{}.zip", BinanceExtractor::archiveBaseUrl(),
                     symbol, code, symbol, code, day);
}

}  // namespace

std::string BinanceExtractor::archiveBaseUrl() {
  return common::baseUrlSetting("MAROVEX_ARCHIVE_BASE_URL", kDefaultArchiveBaseUrl);
}

// Asks with a HEAD request, so no body is transferred. A status other than 200 gives false, and
// loadDay then turns to the REST API.
bool BinanceExtractor::visionDataExisted(const std::string& symbol, std::string_view code, const std::string& day) {
  const std::string url = archiveUrl(symbol, code, day);
  try {
    return HttpClient::shared().head(url, kHeadTimeouts, false) == 200;
  } catch (const HttpTransportError& e) {
    // No answer at all fails the day rather than sending it to the REST API.
    throw DayFetchError::ofDay(symbol, day, "archive host unreachable",
                               fmt::format("cannot reach the archive at {}: {}", url, e.what()));
  }
}

// Called by loadDay with the lock of dayKey held, so two builds do not fetch and save the same day
// at once. An empty result is no error: it tells loadDay to ask the REST API.
std::vector<Candlestick> BinanceExtractor::buildCandlestickFromBinanceVisionData(const std::string& symbol,
                                                                                  std::string_view code,
                                                                                  const std::string& day,
                                                                                  const std::string& dayKey,
                                                                                  Duration duration) {
  logger().warn("{}", fmt::format("Fetch data from binance vision {}", dayKey));
  // Owns both temporary files and lives to the end of the method, so they are gone after a normal
  // return and after a throw alike.
  TemporaryFiles temporary;
  const auto zipPath = temporary.make("buildCandlestickFromBinanceVisionData-", dayKey, ".zip");
  const auto csvPath = temporary.make("extractCandlestickFileTmp-", dayKey, ".csv");

  const std::string zipName = fmt::format("{}-{}-{}.zip", symbol, code, day);
  const std::string member = fmt::format("{}-{}-{}.csv", symbol, code, day);
  const std::string url = archiveUrl(symbol, code, day);
  long status = 0;
  try {
    status = HttpClient::shared().download(url, zipPath.string(), kDownloadTimeouts, true);
  } catch (const HttpTransportError& e) {
    throw DayFetchError::ofDay(symbol, day, "archive download failed",
                               fmt::format("downloading {} failed: {}", url, e.what()));
  }
  // download reports an HTTP error as a status, not as an exception. Without this check the body
  // of an error answer would go on to the unzip step and be reported as a corrupt ZIP.
  if (status < 200 || status >= 300) {
    throw DayFetchError::ofDay(symbol, day, fmt::format("archive answered {}", status),
                               fmt::format("the archive answered {} for {}", status, url));
  }
  std::vector<Candlestick> candles;
  // Both error types become a DayFetchError with a short cause for the request's message. Other
  // exceptions, such as one from reading the file, pass through to the worker in buildBars, which
  // uses their text as the cause.
  try {
    extractZipMember(zipPath, zipName, member, csvPath);
    candles = readArchiveCsv(common::readWholeFile(csvPath));
  } catch (const ZipMemberError& e) {
    throw DayFetchError::ofDay(symbol, day, e.cause(), e.what());
  } catch (const ArchiveCsvError& e) {
    throw DayFetchError::ofDay(symbol, day, fmt::format("archive CSV {}", e.what()),
                               fmt::format("archive file {}: {}", member, e.what()));
  }
  // Must stay ahead of the save below: a file with candles of another day fails the day and leaves
  // nothing in the day cache.
  if (const auto outside = candlesOutsideTheDay(candles, common::DateTimeUtil::parseDate(day), duration)) {
    throw DayFetchError::ofDay(symbol, day, "archive CSV holds candles of another day",
                               fmt::format("archive file {}: {}", member, *outside));
  }
  if (candles.empty()) {
    // Caching it would make the day a hole for ever, which gap repair then fills with invented bars.
    logger().warn("{}", fmt::format("Archive file {} holds no candles; asking the REST API for {}", member, dayKey));
    return candles;
  }
  // Reached with a non-empty list that passed the day check, so later requests can take the day
  // from disk.
  DayCache(logger()).save(dayKey, candles);
  return candles;
}

}  // namespace marovex::market
