#include "market/source/binance_extractor.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "common/date_time_util.h"
#include "common/file_util.h"
#include "common/key_locks.h"
#include "common/logging.h"
#include "common/number_text.h"
#include "common/required.h"
#include "common/settings.h"
#include "common/thread_pool.h"
#include "market/exchange-client/binance_api_exception.h"
#include "market/exchange-client/http_client.h"
#include "market/exchange-client/sync_request_client.h"
#include "market/source/archive_csv.h"
#include "market/source/candlestick_list_json.h"
#include "market/source/working_folder.h"

namespace marovex::market {

namespace {

namespace fs = std::filesystem;

using BarList = std::shared_ptr<const std::vector<Bar>>;

constexpr std::string_view kDefaultArchiveBaseUrl = "https://data.binance.vision";
constexpr std::string_view kCoinInfoKey = "binance_exchange_coin_info";
constexpr auto kRestPause = std::chrono::milliseconds(500);
constexpr int64_t kDayMillis = 86'400'000;

// A connection that never answers must not hold a day, its worker and the build for ever.
const HttpTimeouts kHeadTimeouts{std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(30)};
const HttpTimeouts kDownloadTimeouts{std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::minutes(5)};

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = common::getLogger("marovex.market.source.BinanceExtractor");
  return instance;
}

template <class Value>
using Cache = common::ExpiringCache<std::string, Value>;

// Both caches: initial capacity 50, at most 100 entries, each kept 60 minutes after it was written.
template <class Value>
Cache<Value>& processCache() {
  static Cache<Value> cache(typename Cache<Value>::Settings{
      .initialCapacity = 50, .maximumSize = 100, .expireAfterWrite = std::chrono::minutes(60)});
  return cache;
}
Cache<BarList>& barCaches() { return processCache<BarList>(); }
Cache<std::shared_ptr<const CoinInfoList>>& coinInfoCaches() {
  return processCache<std::shared_ptr<const CoinInfoList>>();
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

std::string archiveUrl(const std::string& symbol, std::string_view code, const std::string& day) {
  return fmt::format("{}/data/futures/um/daily/klines/{}/{}/{}-{}-{}.zip", BinanceExtractor::archiveBaseUrl(),
                     symbol, code, symbol, code, day);
}

// Removes the files on every way out.
class TemporaryFiles {
 public:
  explicit TemporaryFiles(std::vector<fs::path> paths) : paths_(std::move(paths)) {}
  ~TemporaryFiles() {
    for (const auto& p : paths_) {
      std::error_code ignored;
      fs::remove(p, ignored);
    }
  }
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;

 private:
  std::vector<fs::path> paths_;
};

// A unique temporary file named after the day's key below `folderName` of the data folder, its folder made.
fs::path temporaryFileOf(std::string_view folderName, const std::string& dayKey, std::string_view extension) {
  const fs::path base(WorkingFolder::pathOf(std::string(folderName) + dayKey));
  fs::create_directories(base.parent_path());
  return common::uniqueTemporarySibling(base, extension);
}

// A day's failure: `cause` for the request's message, the detail (with symbol and day) for the log.
[[noreturn]] void failDay(const std::string& symbol, const std::string& day, std::string cause,
                          std::string_view detail) {
  throw DayFetchError(std::move(cause), fmt::format("{} {}: {}", symbol, day, detail));
}

struct ArchiveDay {
  const std::string& symbol;
  const std::string& day;
  std::string zipName;  // "BTCUSDT-1m-2024-03-02.zip"
  std::string member;   // "BTCUSDT-1m-2024-03-02.csv"
};

void extractMember(const ArchiveDay& d, const fs::path& zipPath, const fs::path& csvPath) {
  int error = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_error_t details;
    zip_error_init_with_code(&details, error);
    const std::string message = zip_error_strerror(&details);
    zip_error_fini(&details);
    failDay(d.symbol, d.day, "archive ZIP is corrupt", fmt::format("archive ZIP {} is corrupt: {}", d.zipName, message));
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> closer(archive, &zip_discard);
  zip_file_t* file = zip_fopen(archive, d.member.c_str(), 0);
  if (file == nullptr) {
    failDay(d.symbol, d.day, "archive ZIP has no member " + d.member,
            fmt::format("archive ZIP {} has no member {}", d.zipName, d.member));
  }
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> fileCloser(file, &zip_fclose);
  std::ofstream out(csvPath, std::ios::binary | std::ios::trunc);
  if (!out) failDay(d.symbol, d.day, "cannot write a temporary file", "cannot create " + csvPath.string());
  char buffer[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      failDay(d.symbol, d.day, "archive ZIP is corrupt",
              fmt::format("archive ZIP {} is corrupt: cannot read its member {}: {}", d.zipName, d.member,
                          zip_file_strerror(file)));
    }
    if (n == 0) break;
    out.write(buffer, static_cast<std::streamsize>(n));
  }
  out.flush();
  if (!out) failDay(d.symbol, d.day, "cannot write a temporary file", "cannot write " + csvPath.string());
}

// Why a day file's candles do not all lie in its UTC day, or nothing when they do. Each candle opens in the
// day and closes no earlier than it opens and within the day (for frames longer than a day, within its own
// frame). One stray candle would otherwise stretch the series and its gap repair over any span of time.
std::optional<std::string> candlesOutsideTheDay(const std::vector<Candlestick>& candles, int64_t dayStart,
                                                Duration duration) {
  const int64_t dayEnd = dayStart + kDayMillis;
  const int64_t frame = duration.toMillis();
  for (size_t i = 0; i < candles.size(); ++i) {
    const auto open = candles[i].getOpenTime();
    const auto close = candles[i].getCloseTime();
    if (!open || !close) return fmt::format("candle {} has no open or close time", i + 1);
    const bool opensInDay = *open >= dayStart && *open < dayEnd;
    const int64_t lastClose = frame > kDayMillis && opensInDay ? *open + frame - 1 : dayEnd - 1;
    if (!opensInDay || *close < *open || *close > lastClose) {
      return fmt::format("candle {} (open {}, close {}) lies outside the day", i + 1,
                         common::DateTimeUtil::toDateTimeStr(*open), common::DateTimeUtil::toDateTimeStr(*close));
    }
  }
  return std::nullopt;
}

// The message of a REST failure without the layer's tag ("[Executing] -1003: Too many requests").
std::string_view untagged(std::string_view message) {
  if (!message.empty() && message.front() == '[') {
    if (const auto end = message.find("] "); end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return message;
}

int32_t precision32(int64_t value, const char* field, const std::string& symbol) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw CoinListError(fmt::format("Symbol {}: {} {} is outside 32 bits", symbol, field, value));
  }
  return static_cast<int32_t>(value);
}

}  // namespace

// One day's bars with the open times of their candles (the sort key).
struct BinanceExtractor::DayBars {
  std::vector<int64_t> openTimes;
  std::vector<Bar> bars;
};

namespace {

std::string candleDaysMessage(const std::string& symbol, std::string_view code, size_t dayCount,
                              const std::vector<CandleDaysError::FailedDay>& failed) {
  std::string out = fmt::format("{} of {} days of {} {} could not be loaded: ", failed.size(), dayCount, symbol, code);
  for (size_t i = 0; i < failed.size();) {
    // Neighbouring days with one cause (a symbol not listed yet, a host down) make one range.
    size_t last = i;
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

CandleDaysError::CandleDaysError(const std::string& symbol, std::string_view code, size_t dayCount,
                                 std::vector<FailedDay> failed)
    : std::runtime_error(candleDaysMessage(symbol, code, dayCount, failed)), failed_(std::move(failed)) {}

std::string BinanceExtractor::archiveBaseUrl() {
  return common::baseUrlSetting("MAROVEX_ARCHIVE_BASE_URL", kDefaultArchiveBaseUrl);
}

void BinanceExtractor::setCacheTicker(std::shared_ptr<const common::Ticker> ticker) {
  barCaches().setTicker(ticker);
  coinInfoCaches().setTicker(std::move(ticker));
}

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
  if (endDay > startDay) days.reserve(static_cast<size_t>((endDay - startDay) / kDayMillis));
  for (int64_t day = startDay; day < endDay; day += kDayMillis) days.push_back(common::DateTimeUtil::toDateStr(day));
  return days;
}

std::shared_ptr<const std::vector<Bar>> BinanceExtractor::buildBars(const std::string& key, const std::string& symbol,
                                                                     const std::string& startDate,
                                                                     const std::string& endDate, Duration duration) {
  const auto lock = candleMaps().lockFor(key);
  std::lock_guard hold(*lock);
  // A build of the same key that ended while we waited has already served us.
  if (auto cached = barCaches().getIfPresent(key)) return *cached;

  const int64_t start = common::DateTimeUtil::parseDate(startDate);
  const int64_t end = common::DateTimeUtil::parseDate(endDate);
  if (end < start) throw DateRangeError(fmt::format("End date {} is before start date {}", endDate, startDate));
  const auto days = splitDateRange(start, end);

  std::vector<std::optional<DayBars>> results(days.size());
  std::vector<std::string> causes(days.size());  // of the days that failed
  if (!days.empty()) {
    common::ThreadPool workers(std::min(DAYS_IN_FLIGHT, days.size()), "candle-download");
    std::vector<std::future<void>> done;
    done.reserve(days.size());
    for (size_t i = 0; i < days.size(); ++i) {
      done.push_back(workers.submit([&, i] {
        try {
          results[i] = buildDay(symbol, days[i], duration);
        } catch (const DayFetchError& e) {
          logger()->error("{}", e.what());
          causes[i] = e.cause();
        } catch (const std::exception& e) {
          logger()->error("{}", e.what());
          causes[i] = e.what();
        } catch (...) {
          causes[i] = "unknown error";
          logger()->error("{}", fmt::format("{} {}: unknown error", symbol, days[i]));
        }
        if (!results[i] && causes[i].empty()) causes[i] = "unknown error";
      }));
    }
    for (auto& d : done) d.get();
  }

  // Bars made up for a day that did not load would pass for real data: the request fails whole.
  std::vector<CandleDaysError::FailedDay> failed;
  for (size_t i = 0; i < days.size(); ++i) {
    if (!results[i]) failed.push_back({days[i], std::move(causes[i])});
  }
  if (!failed.empty()) throw CandleDaysError(symbol, toString(duration), days.size(), std::move(failed));
  BarList result = joinInTimeOrder(results);
  barCaches().put(key, result);
  return result;
}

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
  std::vector<const Bar*> all;
  all.reserve(total);
  for (const auto& d : days) {
    if (d) {
      for (const auto& b : d->bars) all.push_back(&b);
    }
  }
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

std::vector<Candlestick> BinanceExtractor::loadDay(const std::string& symbol, std::string_view code,
                                                   const std::string& day, Duration duration) {
  const std::string dayKey = fmt::format("/{}/{}-{}-{}", EXTRACTOR_FOLDER, symbol, code, day);
  const auto lock = dayLocks().lockFor(dayKey);
  std::lock_guard hold(*lock);
  // The day cache first: a cached day needs no network at all.
  if (auto cached = loadCachedDay(dayKey, common::DateTimeUtil::parseDate(day), duration)) return std::move(*cached);
  if (visionDataExisted(symbol, code, day)) {
    return buildCandlestickFromBinanceVisionData(symbol, code, day, dayKey, duration);
  }
  return buildCandlesticksFromBinanceApi(symbol, code, day, duration);
}

std::optional<std::vector<Candlestick>> BinanceExtractor::loadCachedDay(const std::string& dayKey, int64_t dayStart,
                                                                         Duration duration) {
  if (!WorkingFolder::exist(dayKey)) return std::nullopt;
  logger()->debug("Load from cache {}", dayKey);
  std::string damage;
  try {
    auto candles = WorkingFolder::load<std::vector<Candlestick>>(dayKey);
    const auto outside = candlesOutsideTheDay(candles, dayStart, duration);
    if (!outside) return candles;
    damage = fmt::format("Day-cache file {} is damaged: {}", WorkingFolder::pathOf(dayKey), *outside);
  } catch (const WorkingFolderError& e) {
    damage = e.what();
  }
  // A damaged cache file must not fail the day for ever: drop it and fetch the day again.
  logger()->error("{}", damage);
  std::error_code ignored;
  fs::remove(WorkingFolder::pathOf(dayKey), ignored);
  return std::nullopt;
}

bool BinanceExtractor::visionDataExisted(const std::string& symbol, std::string_view code, const std::string& day) {
  const std::string url = archiveUrl(symbol, code, day);
  try {
    return HttpClient::shared().head(url, kHeadTimeouts, false) == 200;
  } catch (const HttpTransportError& e) {
    // No answer at all fails the day rather than sending it to the REST API.
    failDay(symbol, day, "archive host unreachable", fmt::format("cannot reach the archive at {}: {}", url, e.what()));
  }
}

std::vector<Candlestick> BinanceExtractor::buildCandlestickFromBinanceVisionData(const std::string& symbol,
                                                                                  std::string_view code,
                                                                                  const std::string& day,
                                                                                  const std::string& dayKey,
                                                                                  Duration duration) {
  logger()->warn("{}", fmt::format("Fetch data from binance vision {}", dayKey));
  const fs::path zipPath = temporaryFileOf("buildCandlestickFromBinanceVisionData-", dayKey, ".zip");
  const fs::path csvPath = temporaryFileOf("extractCandlestickFileTmp-", dayKey, ".csv");
  TemporaryFiles cleanup({zipPath, csvPath});

  const ArchiveDay archiveDay{symbol, day, fmt::format("{}-{}-{}.zip", symbol, code, day),
                              fmt::format("{}-{}-{}.csv", symbol, code, day)};
  const std::string url = archiveUrl(symbol, code, day);
  long status = 0;
  try {
    status = HttpClient::shared().download(url, zipPath.string(), kDownloadTimeouts, true);
  } catch (const HttpTransportError& e) {
    failDay(symbol, day, "archive download failed", fmt::format("downloading {} failed: {}", url, e.what()));
  }
  if (status < 200 || status >= 300) {
    failDay(symbol, day, fmt::format("archive answered {}", status),
            fmt::format("the archive answered {} for {}", status, url));
  }
  extractMember(archiveDay, zipPath, csvPath);
  std::vector<Candlestick> candles;
  try {
    candles = readArchiveCsv(common::readWholeFile(csvPath));
  } catch (const ArchiveCsvError& e) {
    failDay(symbol, day, fmt::format("archive CSV {}", e.what()),
            fmt::format("archive file {}: {}", archiveDay.member, e.what()));
  }
  if (const auto outside = candlesOutsideTheDay(candles, common::DateTimeUtil::parseDate(day), duration)) {
    failDay(symbol, day, "archive CSV holds candles of another day",
            fmt::format("archive file {}: {}", archiveDay.member, *outside));
  }

  try {
    WorkingFolder::save(dayKey, candles);
  } catch (const std::exception& e) {
    logger()->error("{}", e.what());
  }
  return candles;
}

std::vector<Candlestick> BinanceExtractor::buildCandlesticksFromBinanceApi(const std::string& symbol,
                                                                            std::string_view code,
                                                                            const std::string& day,
                                                                            Duration duration) {
  const int64_t start = common::DateTimeUtil::parseDate(day);
  const int64_t end = start + kDayMillis - 1000;  // 23:59:59.000
  const auto& interval = timeFrameOf(duration).restInterval;
  if (!interval) {
    failDay(symbol, day, fmt::format("the REST API has no interval {}", code),
            fmt::format("The REST API has no interval for the time frame {}", code));
  }
  std::vector<Candlestick> candles;
  try {
    candles = fetchCandleStick(symbol, *interval, start, end);
  } catch (const BinanceApiException& e) {
    const std::string_view answer = untagged(e.what());
    failDay(symbol, day,
            e.getErrType() == std::optional<std::string>(BinanceApiException::EXEC_ERROR)
                ? fmt::format("REST answered {}", answer)
                : fmt::format("REST API failed: {}", answer),
            e.what());
  }
  if (const auto outside = candlesOutsideTheDay(candles, start, duration)) {
    failDay(symbol, day, "REST answered candles of another day", fmt::format("the REST API's {}", *outside));
  }
  return candles;
}

std::vector<Candlestick> BinanceExtractor::fetchCandleStick(const std::string& symbol, CandlestickInterval interval,
                                                            int64_t startTime, int64_t endTime) {
  auto client = SyncRequestClient::create("", "", RequestOptions());
  std::vector<Candlestick> candles;
  std::unordered_set<int64_t> seen;
  int64_t pageStart = startTime;
  for (bool firstPage = true;; firstPage = false) {
    std::this_thread::sleep_for(kRestPause);
    logger()->warn("{}", fmt::format("Start fetch data from BinanceAPI to : {}", common::DateTimeUtil::toDateTimeStr(endTime)));
    auto page = client->getCandlestick(symbol, interval, pageStart, endTime, REST_PAGE_LIMIT);
    if (page.empty()) {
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
        lastOpen = std::max(lastOpen.value_or(*openTime), *openTime);
        if (!seen.insert(*openTime).second) continue;
      }
      candles.push_back(std::move(c));
    }
    // A full page may have more behind it: go on after its last candle.
    if (page.size() < static_cast<size_t>(REST_PAGE_LIMIT) || !lastOpen || *lastOpen < pageStart ||
        *lastOpen >= endTime) {
      break;
    }
    pageStart = *lastOpen + 1;
  }
  return candles;
}

Bar BinanceExtractor::stickToBar(const Candlestick& candle, Duration duration) {
  const auto closeTime = candle.getCloseTime();
  if (!closeTime) throw DayFetchError("A candle has no close time");
  int64_t endTime = 0;
  if (__builtin_add_overflow(*closeTime, int64_t{1}, &endTime)) {
    throw DayFetchError(fmt::format("A candle's close time {} has no millisecond after it", *closeTime));
  }
  const auto num = [](const std::optional<Decimal>& d) -> std::optional<Num> {
    if (!d) return std::nullopt;
    return DecimalNum::valueOf(*d);
  };
  return Bar(duration, ZonedDateTime::ofEpochMilliUtc(endTime), num(candle.getOpen()), num(candle.getHigh()),
             num(candle.getLow()), num(candle.getClose()), num(candle.getVolume()), std::nullopt, 0);
}

int32_t BinanceExtractor::getTickSizeFrom(const ExchangeInfoEntry& entry) {
  const std::string symbol = entry.getSymbol().value_or("?");
  const std::optional<std::string>* tickSize = nullptr;  // the first map with the key; its value may be null
  if (const auto& filters = entry.getFilters()) {
    for (const auto& filter : *filters) {
      for (const auto& map : filter) {
        if (auto it = map.find("tickSize"); it != map.end()) {
          tickSize = &it->second;
          break;
        }
      }
      if (tickSize != nullptr) break;
    }
  }
  if (tickSize == nullptr) throw CoinListError(fmt::format("Symbol {} has no tickSize filter", symbol));
  const std::string text = tickSize->value_or("null");
  const auto value = common::tryParseDouble(text);
  if (!value || !std::isfinite(*value)) {
    throw CoinListError(fmt::format("Symbol {} has a tick size that is no number: {}", symbol, text));
  }
  if (*value == 0.0) return 1;  // "0.0"
  // Plain notation of the shortest digits, at least one after the point.
  const auto digits = common::shortestDigits(*value);
  const int64_t after = static_cast<int64_t>(digits.digits.size()) - digits.exponent10;
  return static_cast<int32_t>(std::max<int64_t>(1, after));
}

std::shared_ptr<const CoinInfoList> BinanceExtractor::getCoins() {
  if (auto cached = coinInfoCaches().getIfPresent(std::string(kCoinInfoKey))) return *cached;
  auto client = SyncRequestClient::create("", "", RequestOptions());
  const auto information = client->getExchangeInformation();
  auto coins = std::make_shared<CoinInfoList>();
  if (const auto& symbols = information.getSymbols()) {
    for (const auto& entry : *symbols) {
      if (entry.getStatus() != std::optional<std::string>("TRADING")) continue;
      const std::string_view named = entry.getSymbol() ? std::string_view(*entry.getSymbol()) : "?";
      const auto field = [&](const auto& value, const char* name) -> const auto& {
        return *common::required<CoinListError>(value, "Symbol ", named, " has no ", name);
      };
      const std::string& symbol = field(entry.getSymbol(), "symbol");
      coins->push_back(std::make_shared<const domain::CoinInfo>(
          symbol, field(entry.getDeliveryDate(), "deliveryDate"), field(entry.getOnboardDate(), "onboardDate"),
          precision32(field(entry.getPricePrecision(), "pricePrecision"), "pricePrecision", symbol),
          precision32(field(entry.getQuantityPrecision(), "quantityPrecision"), "quantityPrecision", symbol),
          getTickSizeFrom(entry), entry.getUnderlyingSubType()));
    }
  }
  std::shared_ptr<const CoinInfoList> result = std::move(coins);
  coinInfoCaches().put(std::string(kCoinInfoKey), result);
  return result;
}

}  // namespace marovex::market
