// BinanceExtractor: days the archive lacks, page by page from the REST API.

#include "market/source/binance_extractor.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "common/date_time_util.h"
#include "common/logging.h"
#include "market/exchange-client/binance_api_exception.h"
#include "market/exchange-client/sync_request_client.h"
#include "market/source/day_cache.h"

namespace marovex::market {

namespace {

// One pause function serves the whole process, so what setRestPause stores applies to later pages
// of any extractor. The mutex keeps one thread from copying the callable while another replaces
// it.
struct RestPause {
  std::mutex mutex;
  common::Sleeper pause = common::sleepFor;
};

// The function-local static is built on first use, and thread-safely, so a call made while other
// statics are still being initialised works too.
RestPause& restPause() {
  static RestPause instance;
  return instance;
}

void pauseBeforePage() {
  common::Sleeper pause;
  {
    // Only the copy is taken under the lock. The sleep itself runs on the copy after the block, so
    // threads can pause at the same time and setRestPause need not wait for a sleep to end.
    std::lock_guard lock(restPause().mutex);
    pause = restPause().pause;
  }
  pause(BinanceExtractor::REST_PAUSE);
}

// The message of a REST failure without the layer's tag ("[Executing] -1003: Too many requests").
std::string_view untagged(std::string_view message) {
  if (!message.empty() && message.front() == '[') {
    // The result is a view into the caller's text. Without both the leading bracket and a "] "
    // behind it, the message stays whole.
    if (const auto end = message.find("] "); end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return message;
}

}  // namespace

void BinanceExtractor::setRestPause(common::Sleeper pause) {
  std::lock_guard lock(restPause().mutex);
  // An empty callable restores the real sleep instead of being stored, since pauseBeforePage calls
  // whatever it finds here.
  restPause().pause = pause ? std::move(pause) : common::Sleeper(common::sleepFor);
}

std::vector<Candlestick> BinanceExtractor::buildCandlesticksFromBinanceApi(const std::string& symbol,
                                                                            std::string_view code,
                                                                            const std::string& day,
                                                                            Duration duration) {
  const int64_t start = common::DateTimeUtil::parseDate(day);
  // Short of the next midnight, so the candle opening there is not requested, while the day's last
  // one-minute candle, opening at 23:59:00, still is.
  const int64_t end = start + kDayMillis - 1000;  // 23:59:59.000
  const auto& interval = timeFrameOf(duration).restInterval;
  if (!interval) {
    throw DayFetchError::ofDay(symbol, day, fmt::format("the REST API has no interval {}", code),
                               fmt::format("The REST API has no interval for the time frame {}", code));
  }
  std::vector<Candlestick> candles;
  try {
    candles = fetchCandleStick(symbol, *interval, start, end);
  } catch (const BinanceApiException& e) {
    // A view into the exception's own text, good only inside this handler; the tagged original
    // goes along as the last argument.
    const std::string_view answer = untagged(e.what());
    throw DayFetchError::ofDay(symbol, day,
                               e.getErrType() == std::optional<std::string>(BinanceApiException::EXEC_ERROR)
                                   ? fmt::format("REST answered {}", answer)
                                   : fmt::format("REST API failed: {}", answer),
                               e.what());
  }
  // Checked once over the joined pages, so a single stray candle rejects the entire day.
  if (const auto outside = candlesOutsideTheDay(candles, start, duration)) {
    throw DayFetchError::ofDay(symbol, day, "REST answered candles of another day",
                               fmt::format("the REST API's {}", *outside));
  }
  return candles;
}

std::vector<Candlestick> BinanceExtractor::fetchCandleStick(const std::string& symbol, CandlestickInterval interval,
                                                            int64_t startTime, int64_t endTime) {
  auto client = SyncRequestClient::create("", "", RequestOptions());
  std::vector<Candlestick> candles;
  // Open times taken so far, across pages: where pages overlap, the first candle of an open time
  // is kept.
  std::unordered_set<int64_t> seen;
  int64_t pageStart = startTime;
  for (bool firstPage = true;; firstPage = false) {
    pauseBeforePage();
    logger().warn("{}", fmt::format("Start fetch data from BinanceAPI to : {}",
                                    common::DateTimeUtil::toDateTimeStr(endTime)));
    auto page = client->getCandlestick(symbol, interval, pageStart, endTime, REST_PAGE_LIMIT);
    if (page.empty()) {
      // Only an empty first page means a day without candles. A later one just shows that the full
      // page before it was the last.
      if (firstPage) {
        throw DayFetchError("the exchange has no candles of that day",
                            fmt::format("The REST API has no candles of {} from {} to {}", symbol,
                                        common::DateTimeUtil::toDateTimeStr(startTime),
                                        common::DateTimeUtil::toDateTimeStr(endTime)));
      }
      break;
    }
    std::optional<int64_t> lastOpen;
    for (auto& c : page) {
      const auto openTime = c.getOpenTime();
      if (openTime) {
        // The maximum, not the last element, so the order within a page does not matter. It is
        // updated before the duplicate test, so repeated candles still count towards the next
        // start.
        lastOpen = std::max(lastOpen.value_or(*openTime), *openTime);
        if (!seen.insert(*openTime).second) continue;
      }
      candles.push_back(std::move(c));
    }
    // A full page may have more behind it: go on after its last candle.
    if (page.size() < static_cast<size_t>(REST_PAGE_LIMIT) || !lastOpen || *lastOpen < pageStart ||
        *lastOpen >= endTime) {
      // A short page is the last one. The other conditions stop the loop where it could not
      // advance: no open time to resume from, a page lying wholly before its requested start, or
      // the end already reached. Candles moved out above still count in page.size().
      break;
    }
    // One millisecond on, so the last candle is not requested again: after an open time of
    // 1704067200000 the next page starts at 1704067200001.
    pageStart = *lastOpen + 1;
  }
  return candles;
}

}  // namespace marovex::market
