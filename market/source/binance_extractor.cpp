/*
 * Turns a symbol and a range of days into one list of bars and keeps finished lists in a
 * process-wide cache. getCandles looks there first; on a miss buildBars takes the lock of the
 * request, looks again and hands each day to a worker thread. The worker runs buildDay, whose
 * loadDay takes the lock of the day and tries the day cache, the archive and the REST API in that
 * order. Workers write to slots of their own, which are read after all of them have ended. One
 * failed day fails the whole request; otherwise the days are joined by open time and cached.
 */
#include "market/source/binance_extractor.h"

#include <algorithm>
#include <future>
#include <iterator>
#include <mutex>
#include <numeric>

#include <fmt/format.h>

#include "common/date_time_util.h"
#include "common/key_locks.h"
#include "common/logging.h"
#include "common/settings.h"
#include "common/thread_pool.h"
#include "market/source/day_cache.h"

namespace marovex::market {

namespace {

using BarList = std::shared_ptr<const std::vector<Bar>>;

// Initial capacity 50, at most 100 entries and CACHE_MB_SETTING megabytes, each kept 60 minutes after it was
// written.
common::ExpiringCache<std::string, BarList>& barCaches() {
  // The weight bound is not set here: buildBars reads it from the setting and applies it before
  // each put.
  static common::ExpiringCache<std::string, BarList> cache({
      .initialCapacity = 50, .maximumSize = 100, .expireAfterWrite = std::chrono::minutes(60)});
  return cache;
}

// One lock per request key and one per day key; never removed.
common::KeyLocks<>& candleMaps() {
  static common::KeyLocks<> locks;
  return locks;
}
common::KeyLocks<>& dayLocks() {
  static common::KeyLocks<> locks;
  return locks;
}

// Expects the failed days in ascending order, as buildBars collects them; otherwise neighbours
// would not be merged into ranges.
std::string candleDaysMessage(const std::string& symbol, std::string_view code, size_t dayCount,
                              const std::vector<CandleDaysError::FailedDay>& failed) {
  std::string out = fmt::format("{} of {} days of {} {} could not be loaded: ", failed.size(), dayCount, symbol, code);
  for (size_t i = 0; i < failed.size();) {
    // Neighbouring days with one cause (a symbol not listed yet, a host down) make one range.
    size_t last = i;
    // Days are compared as times, not as texts, so a range runs across a month's end: 2024-02-29
    // and 2024-03-01 are neighbours.
    while (last + 1 < failed.size() && failed[last + 1].cause == failed[i].cause &&
           common::DateTimeUtil::parseDate(failed[last + 1].day) ==
               common::DateTimeUtil::parseDate(failed[last].day) + kDayMillis) {
      ++last;
    }
    if (i > 0) out += ", ";
    out += failed[i].day;
    if (last > i) out += " to " + failed[last].day;
    out += " (" + failed[i].cause + ")";
    i = last + 1;
  }
  return out;
}

}  // namespace

// One day's bars with the open times of their candles (the sort key).
struct BinanceExtractor::DayBars {
  std::vector<int64_t> openTimes;
  std::vector<Bar> bars;
};

// The base class is initialised before failed_, so the message is built from the list before the
// list is moved away.
CandleDaysError::CandleDaysError(const std::string& symbol, std::string_view code, size_t dayCount,
                                 std::vector<FailedDay> failed)
    : std::runtime_error(candleDaysMessage(symbol, code, dayCount, failed)), failed_(std::move(failed)) {}

DayFetchError DayFetchError::ofDay(const std::string& symbol, const std::string& day, std::string cause,
                                   std::string_view detail) {
  return DayFetchError(std::move(cause), fmt::format("{} {}: {}", symbol, day, detail));
}

spdlog::logger& BinanceExtractor::logger() {
  static const auto instance = common::getLogger("marovex.market.source.BinanceExtractor");
  return *instance;
}

// The pointer is copied into the first cache and moved into the second; in the other order the
// first would get an empty one.
void BinanceExtractor::setCacheTicker(std::shared_ptr<const common::Ticker> ticker) {
  barCaches().setTicker(ticker);
  coinListCache().setTicker(std::move(ticker));
}

// The symbol becomes part of file paths and URLs. Explicit ASCII ranges keep the check independent
// of the locale, and the length is counted in bytes.
void BinanceExtractor::checkSymbol(std::string_view symbol) {
  const bool valid = !symbol.empty() && symbol.size() <= MAX_SYMBOL_LENGTH &&
                     std::all_of(symbol.begin(), symbol.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                     });
  if (!valid) {
    throw InvalidSymbolError(fmt::format(
        "Invalid symbol \"{}\": only letters, digits and \"_\", at most {} characters", symbol, MAX_SYMBOL_LENGTH));
  }
}

// The key looks like BTCUSDT_2024-03-01_2024-03-03_1m. Dates are not checked before this lookup; a
// malformed one cannot hit, because buildBars throws on it before it stores anything.
std::shared_ptr<const std::vector<Bar>> BinanceExtractor::getCandles(const std::string& coin,
                                                                      const std::string& startDate,
                                                                      const std::string& endDate, Duration duration) {
  checkSymbol(coin);
  const std::string key = fmt::format("{}_{}_{}_{}", coin, startDate, endDate, toString(duration));
  if (auto cached = barCaches().getIfPresent(key)) return *cached;
  return buildBars(key, coin, startDate, endDate, duration);
}

std::vector<std::string> BinanceExtractor::splitDateRange(int64_t startDay, int64_t endDay) {
  std::vector<std::string> days;
  // The guard matters: a negative difference cast to size_t would ask for an enormous reservation.
  // With endDay at or before startDay the result is empty.
  if (endDay > startDay) days.reserve(static_cast<size_t>((endDay - startDay) / kDayMillis));
  for (int64_t day = startDay; day < endDay; day += kDayMillis) days.push_back(common::DateTimeUtil::toDateStr(day));
  return days;
}

std::shared_ptr<const std::vector<Bar>> BinanceExtractor::buildBars(const std::string& key, const std::string& symbol,
                                                                     const std::string& startDate,
                                                                     const std::string& endDate, Duration duration) {
  // Held for the whole build, so a second caller with the same key waits here. Day locks are taken
  // by the workers, which do not ask for a request lock, so the two kinds cannot block each other
  // in a circle.
  const auto lock = candleMaps().lockFor(key);
  std::lock_guard hold(*lock);
  // A build of the same key that ended while we waited has already served us.
  if (auto cached = barCaches().getIfPresent(key)) return *cached;

  const int64_t start = common::DateTimeUtil::parseDate(startDate);
  const int64_t end = common::DateTimeUtil::parseDate(endDate);
  if (end < start) throw DateRangeError(fmt::format("End date {} is before start date {}", endDate, startDate));
  const auto days = splitDateRange(start, end);

  // Sized before the workers start and not resized while they run: each task writes to index i
  // alone, so no lock is needed.
  std::vector<std::optional<DayBars>> results(days.size());
  std::vector<std::string> causes(days.size());  // of the days that failed
  if (!days.empty()) {
    // Three days get 3 threads, thirty days get 20. The surrounding check keeps an empty range
    // from making a pool of zero threads.
    common::ThreadPool workers(std::min(DAYS_IN_FLIGHT, days.size()), "candle-download");
    std::vector<std::future<void>> done;
    done.reserve(days.size());
    for (size_t i = 0; i < days.size(); ++i) {
      done.push_back(workers.submit([&, i] {
        // Nothing may escape from the task: an exception would come out of d.get() below and end
        // the request before the other failed days were collected.
        try {
          results[i] = buildDay(symbol, days[i], duration);
        } catch (const DayFetchError& e) {
          logger().error("{}", e.what());
          causes[i] = e.cause();
        } catch (const std::exception& e) {
          logger().error("{}", e.what());
          causes[i] = e.what();
        } catch (...) {
          causes[i] = "unknown error";
          logger().error("{}", fmt::format("{} {}: unknown error", symbol, days[i]));
        }
        // Covers an exception whose text is empty, so the message has a cause for each failed day.
        if (!results[i] && causes[i].empty()) causes[i] = "unknown error";
      }));
    }
    // Waits for all days, also after a failure, and makes the workers' writes to the slots visible
    // to this thread.
    for (auto& d : done) d.get();
  }

  // Bars made up for a day that did not load would pass for real data: the request fails whole.
  std::vector<CandleDaysError::FailedDay> failed;
  for (size_t i = 0; i < days.size(); ++i) {
    if (!results[i]) failed.push_back({days[i], std::move(causes[i])});
  }
  if (!failed.empty()) throw CandleDaysError(symbol, toString(duration), days.size(), std::move(failed));
  BarList result = joinInTimeOrder(results);
  const size_t bound = common::megabytesSetting(CACHE_MB_SETTING, DEFAULT_CACHE_MB);
  barCaches().setMaximumWeight(bound == 0 ? 1 : bound);  // 0 keeps nothing: every list weighs more
  // The weight is the list object plus the storage reserved for its bars. The caller gets the list
  // even if the cache does not keep it.
  barCaches().put(key, result, sizeof(*result) + result->capacity() * sizeof(Bar));
  return result;
}

// Empties the bars out of `days` when everything is in order already; otherwise it sorts indexes
// and copies the bars.
std::shared_ptr<const std::vector<Bar>> BinanceExtractor::joinInTimeOrder(std::vector<std::optional<DayBars>>& days) {
  size_t total = 0;
  for (const auto& d : days) total += d ? d->bars.size() : 0;
  std::vector<int64_t> openTimes;
  openTimes.reserve(total);
  for (const auto& d : days) {
    if (d) openTimes.insert(openTimes.end(), d->openTimes.begin(), d->openTimes.end());
  }
  auto bars = std::make_shared<std::vector<Bar>>();
  bars->reserve(total);
  if (std::is_sorted(openTimes.begin(), openTimes.end())) {  // the usual case: days and candles in order
    for (auto& d : days) {
      if (d) std::move(d->bars.begin(), d->bars.end(), std::back_inserter(*bars));
    }
    return bars;
  }
  // Filled in the same order as openTimes, so one index names the same candle in both. The
  // pointers stay valid because `days` is not changed from here on.
  std::vector<const Bar*> all;
  all.reserve(total);
  for (const auto& d : days) {
    if (d) {
      for (const auto& b : d->bars) all.push_back(&b);
    }
  }
  // Open times 2, 1, 0, 1 give the order 2, 1, 3, 0: the two equal ones keep their sequence.
  std::vector<size_t> order(total);
  std::iota(order.begin(), order.end(), size_t{0});
  // Stable: candles with the same open time all stay, in the order they came.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return openTimes[a] < openTimes[b]; });
  for (size_t i : order) bars->push_back(*all[i]);
  return bars;
}

BinanceExtractor::DayBars BinanceExtractor::buildDay(const std::string& symbol, const std::string& day,
                                                      Duration duration) {
  const std::string_view code = toString(duration);
  const auto candles = loadDay(symbol, code, day, duration);
  DayBars out;
  out.openTimes.reserve(candles.size());
  out.bars.reserve(candles.size());
  for (const auto& c : candles) {
    out.openTimes.push_back(*c.getOpenTime());  // every candle has both times: checked with its day
    out.bars.push_back(stickToBar(c, duration));
  }
  return out;
}

// The lock is held during the download too, so another request for the same day waits and then
// finds the saved file.
std::vector<Candlestick> BinanceExtractor::loadDay(const std::string& symbol, std::string_view code,
                                                   const std::string& day, Duration duration) {
  const std::string dayKey = fmt::format("/{}/{}-{}-{}", EXTRACTOR_FOLDER, symbol, code, day);
  const auto lock = dayLocks().lockFor(dayKey);
  std::lock_guard hold(*lock);
  // The day cache first: a cached day needs no network at all.
  if (auto cached = DayCache(logger()).load(dayKey, common::DateTimeUtil::parseDate(day), duration)) {
    return std::move(*cached);
  }
  // The REST API is asked if the archive lacks the day or its file has no rows. An exception from
  // either call fails the day instead.
  if (visionDataExisted(symbol, code, day)) {
    auto candles = buildCandlestickFromBinanceVisionData(symbol, code, day, dayKey, duration);
    if (!candles.empty()) return candles;  // an archive day without rows counts as missing
  }
  return buildCandlesticksFromBinanceApi(symbol, code, day, duration);
}

Bar BinanceExtractor::stickToBar(const Candlestick& candle, Duration duration) {
  const auto closeTime = candle.getCloseTime();
  if (!closeTime) throw DayFetchError("A candle has no close time");
  int64_t endTime = 0;
  // Close times name the last millisecond of a candle, so 86399999 ends at 86400000, the next
  // midnight. Signed overflow is undefined behaviour, hence the checked addition.
  if (__builtin_add_overflow(*closeTime, int64_t{1}, &endTime)) {
    throw DayFetchError(fmt::format("A candle's close time {} has no millisecond after it", *closeTime));
  }
  // A missing price or volume stays empty in the bar and does not turn into zero.
  const auto num = [](const std::optional<Decimal>& d) -> std::optional<Num> {
    if (!d) return std::nullopt;
    return DecimalNum::valueOf(*d);
  };
  return Bar(duration, ZonedDateTime::ofEpochMilliUtc(endTime), num(candle.getOpen()), num(candle.getHigh()),
             num(candle.getLow()), num(candle.getClose()), num(candle.getVolume()), std::nullopt, 0);
}

}  // namespace marovex::market
