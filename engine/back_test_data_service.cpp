/*
 * Prepares the data of a back test (coin, settings, main bars, bars of other intervals, BTCDOM
 * bars) and keeps it for later requests. A request is looked up by its full key in a process-wide
 * cache; on a miss, live data that differs only in bot settings lends its bars, and otherwise
 * everything is loaded. The Binance path fetches one-minute bars, repairs gaps and derives the
 * other intervals on a shared worker pool, while any other exchange name leads to CSV files whose
 * paths stand in the interval arguments. Cache, shared-bars index and pool are statics made at
 * first use.
 */
#include "engine/back_test_data_service.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/logging.h"
#include "common/number_text.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/thread_pool.h"
#include "engine/duplicate_key_error.h"
#include "market/bar/bar_series_fixing.h"
#include "market/bar/construct_bar_series.h"
#include "market/exchange-client/time_frame.h"
#include "market/source/binance_extractor.h"
#include "market/source/exchange_extractor.h"
#include "market/source/local_extractor.h"

namespace marovex::engine {

namespace {

using common::Duration;
using domain::BarSeriesMap;
using domain::BarSeriesPtr;
using Cache = common::ExpiringCache<std::string, BackTestDataService::BackTestDataPtr>;

const Duration kMinute = Duration::ofMinutes(1);

spdlog::logger& logger() {
  static const auto instance = common::getLogger("marovex.core.backtest.BackTestDataService");
  return *instance;
}

// Entries are bounded by count, by age (an hour from being written, however often they are read)
// and by weight; the weight bound is not set here but before each lookup.
Cache& cache() {
  static Cache instance(Cache::Settings{.initialCapacity = 16,
                                        .maximumSize = BackTestDataService::CACHE_SIZE,
                                        .expireAfterWrite = std::chrono::hours(1)});
  return instance;
}

// The bars of every live preparation by the key of its data alone (all but the bot settings): jobs that differ
// only in their settings (a sweep over fees) share one copy of the bars instead of one each.
class SharedBars {
 public:
  // Null both for an unknown key and for data that nobody holds any more; a successful lock keeps
  // the data alive for the caller.
  BackTestDataService::BackTestDataPtr find(const std::string& dataKey) {
    std::lock_guard lock(mutex_);
    const auto it = byKey_.find(dataKey);
    return it == byKey_.end() ? nullptr : it->second.lock();
  }
  void put(const std::string& dataKey, const BackTestDataService::BackTestDataPtr& data) {
    std::lock_guard lock(mutex_);
    // The index holds weak pointers, so dead data would leave its key behind; sweeping at each
    // insertion keeps the map from growing with every request ever made.
    std::erase_if(byKey_, [](const auto& entry) { return entry.second.expired(); });
    byKey_[dataKey] = data;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    byKey_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<const domain::BackTestData>> byKey_;
};

SharedBars& sharedBars() {
  static SharedBars instance;
  return instance;
}

// The bytes of the distinct series the data holds (the main series is often one of the others).
size_t heldBytes(const domain::BackTestData& data) {
  std::set<const market::BaseBarSeries*> seen;
  size_t bytes = sizeof(data);
  const auto add = [&](const market::BaseBarSeries* series) {
    // Series are told apart by address: a main series that is also one of two other series adds
    // its bytes once, so two series are counted, not three.
    if (series != nullptr && seen.insert(series).second) bytes += series->heldBytes();
  };
  add(data.getBarSeries().get());
  for (const auto& [duration, series] : data.getOtherBarSeries()) add(series.get());
  for (const auto& [duration, series] : data.getBtcDomBarSeries()) add(series.get());
  return bytes;
}

// The byte bound of the cache as the setting gives it now; 0 keeps nothing (every entry weighs more).
size_t cacheBytes() {
  const size_t bytes = common::megabytesSetting(BackTestDataService::CACHE_MB_SETTING, BackTestDataService::DEFAULT_CACHE_MB);
  return bytes == 0 ? 1 : bytes;
}

// The worker pool shared by the interval conversions of every preparation.
common::ThreadPool& conversionPool() {
  // hardware_concurrency may answer 0 when the count is unknown; the lower bound still gives two
  // workers.
  static common::ThreadPool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

// Scans the source's coins, skipping null entries, and answers the first whose symbol matches in
// any letter case. The error names the coin as the caller spelled it.
domain::CoinInfoPtr findCoin(market::BinanceExtractor& source, const std::string& coin) {
  const auto coins = source.getCoins();
  for (const auto& info : *coins) {
    if (info && common::equalsIgnoringCase(info->getSymbol(), coin)) return info;
  }
  throw CoinNotFoundError(fmt::format("{} not found", coin));
}

// The one-minute bars of the days, copied out of the source's cache into a series of their own, gaps repaired.
BarSeriesPtr repairedMinuteSeries(market::BinanceExtractor& source, const std::string& symbol,
                                  const std::string& startDateStr, const std::string& endDateStr) {
  const auto bars = source.getCandles(symbol, startDateStr, endDateStr, kMinute);
  std::vector<market::Bar> copy(bars->begin(), bars->end());
  return market::BarSeriesFixing::fixMissingBar(std::make_shared<market::BaseBarSeries>(std::move(copy)));
}

// The durations of the codes in order; two codes of one duration are refused.
std::vector<Duration> durationsOf(const BackTestDataService::Intervals& codes) {
  // Remembers which code first gave a duration, for the error message; the pointers refer into
  // `codes`, which outlives the map. With "5m", "1h", "5m" the third code meets the first and
  // throws.
  std::map<Duration, const std::string*> seen;
  std::vector<Duration> durations;
  durations.reserve(codes.size());
  for (const auto& code : codes) {
    const Duration duration = market::ExchangeExtractor::fromString(code);
    const auto [it, inserted] = seen.emplace(duration, &code);
    if (!inserted) {
      throw DuplicateKeyError(fmt::format("Duplicate key {}: the intervals \"{}\" and \"{}\" have one duration",
                                          market::ExchangeExtractor::toString(duration), *it->second, code));
    }
    durations.push_back(duration);
  }
  return durations;
}

BarSeriesPtr convertedSeries(const BarSeriesPtr& minutes, Duration duration) {
  return std::make_shared<market::BaseBarSeries>(
      market::ConstructBarSeries::covertToBarsWithNewDuration(minutes->getBarData(), duration));
}

// One series per duration, one pool task each: the one-minute entry is the repaired series itself.
BarSeriesMap seriesByDuration(const BarSeriesPtr& minutes, const std::vector<Duration>& durations) {
  // Tasks and durations share their index, which is how each result finds its key below. Call this
  // from outside the pool: a pool task waiting here could hold the very worker its conversions
  // need.
  std::vector<std::future<BarSeriesPtr>> tasks;
  tasks.reserve(durations.size());
  for (const Duration duration : durations) {
    // The lambda owns a reference to the minute series, so the bars stay alive while a worker
    // reads them.
    tasks.push_back(conversionPool().submit(
        [minutes, duration] { return duration == kMinute ? minutes : convertedSeries(minutes, duration); }));
  }
  // Every task is awaited before a failure is passed on, so no conversion outlives the preparation.
  BarSeriesMap result;
  std::exception_ptr failure;
  for (size_t i = 0; i < tasks.size(); ++i) {
    try {
      // get() waits for the task and rethrows what it threw. The durations must be distinct, since
      // emplace would silently keep the first of two equal keys.
      result.emplace(durations[i], tasks[i].get());
    } catch (...) {
      // The failure kept is the first in the order of the durations, not in time.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return result;
}

BackTestDataService::BackTestDataPtr prepared(domain::CoinInfoPtr coin,
                                             const domain::BotConfig& botConfig, BarSeriesPtr main,
                                             BarSeriesMap others, BarSeriesMap btcDom) {
  auto data = std::make_shared<domain::BackTestData>();
  data->setCoinInfo(std::move(coin));
  data->setBotConfig(botConfig);
  data->setBarSeries(std::move(main));
  data->setOtherBarSeries(std::move(others));
  data->setBtcDomBarSeries(std::move(btcDom));
  return data;
}

std::string settingsKey(const domain::BotConfig& botConfig) {
  return fmt::format("{}_{}_{}_{}_{}_{}", common::shortestText(botConfig.getInitBalance()), botConfig.getInitBar(),
                     botConfig.isEnableCloseMode() ? "true" : "false", botConfig.getBotOrderType(),
                     common::shortestText(botConfig.getMakerFee()), common::shortestText(botConfig.getTakerFee()));
}

}  // namespace

const BackTestDataService::Intervals& BackTestDataService::btcDomIntervals() {
  // The exchange's own candle intervals up to one day ("3h" is none of them).
  static const Intervals codes = [] {
    Intervals out;
    for (const market::TimeFrame& frame : market::timeFrames()) {
      // The one-day frame (1440 minutes) is still in; longer ones are out, as are frames without a
      // REST interval.
      if (frame.restInterval && frame.minutes <= 24 * 60) out.emplace_back(frame.code);
    }
    return out;
  }();
  return codes;
}

// Tries the cache, then the shared bars, then a full load; the last two store their result. A load
// that throws leaves before either store is reached, so the next request tries again.
BackTestDataService::BackTestDataPtr BackTestDataService::BackTestDataFrom(
    const std::string& startDateStr, const std::string& endDateStr, const std::string& coin,
    const std::string& mainInterval, const std::string& exchange, const Intervals& otherIntervals,
    const domain::BotConfig& botConfig) {
  const std::string key =
      cacheKey(startDateStr, endDateStr, coin, mainInterval, exchange, otherIntervals, botConfig);
  // The bound is read at each request, so a changed setting takes effect with the next one; a
  // malformed size throws here, before even a cached answer is given.
  cache().setMaximumWeight(cacheBytes());
  if (auto hit = cache().getIfPresent(key)) return *hit;
  // The settings are the key's last part: what comes before it names the bars.
  const std::string dataKey = key.substr(0, key.size() - settingsKey(botConfig).size());
  BackTestDataPtr data;
  if (const BackTestDataPtr sameBars = sharedBars().find(dataKey)) {
    auto copy = std::make_shared<domain::BackTestData>(*sameBars);  // the same series, the request's settings
    copy->setBotConfig(botConfig);
    data = std::move(copy);
  } else {
    data = createBackTestData(startDateStr, endDateStr, coin, mainInterval, exchange, otherIntervals, botConfig);
    sharedBars().put(dataKey, data);
  }
  // The entry is weighed with all its bars, even those it shares with another entry.
  cache().put(key, data, heldBytes(*data));
  return data;
}

BackTestDataService::BackTestDataPtr BackTestDataService::createBackTestData(
    const std::string& startDateStr, const std::string& endDateStr, const std::string& coin,
    const std::string& mainInterval, const std::string& exchange, const Intervals& otherIntervals,
    const domain::BotConfig& botConfig) {
  // Only this exact name goes to the exchange; every other text is taken to mean local files.
  if (exchange == market::ExchangeExtractor::BINANCE_FUTURE) {
    return getBinanceExtractData(startDateStr, endDateStr, coin, mainInterval, otherIntervals, botConfig);
  }
  return getLocalExtractData(exchange, startDateStr, endDateStr, coin, mainInterval, otherIntervals, botConfig);
}

BackTestDataService::BackTestDataPtr BackTestDataService::getBinanceExtractData(
    const std::string& startDateStr, const std::string& endDateStr, const std::string& coin,
    const std::string& mainInterval, const Intervals& otherIntervals, const domain::BotConfig& botConfig) {
  market::BinanceExtractor source;
  auto coinInfo = findCoin(source, coin);
  // Refused before the download, which would otherwise be wasted.
  const auto otherDurations = durationsOf(otherIntervals);

  // The exchange's own spelling: the archive and REST paths know no other.
  const BarSeriesPtr minutes = repairedMinuteSeries(source, coinInfo->getSymbol(), startDateStr, endDateStr);
  BarSeriesMap others = seriesByDuration(minutes, otherDurations);

  const Duration mainDuration = market::ExchangeExtractor::fromString(mainInterval);
  const auto sameInterval = others.find(mainDuration);
  // With main interval "1h" and others "5m" and "1h", the main series is the "1h" entry itself, so
  // those bars are built and held once.
  BarSeriesPtr main = sameInterval != others.end() ? sameInterval->second : convertedSeries(minutes, mainDuration);

  BarSeriesMap btcDom;
  // This compares text, which follows time only for dates written year first with zero-padded
  // month and day.
  if (startDateStr > BTC_DOM_LAST_UNSUPPORTED_DATE) {
    const BarSeriesPtr domMinutes =
        repairedMinuteSeries(source, std::string(BTC_DOM_SYMBOL), startDateStr, endDateStr);
    btcDom = convertIntervals(domMinutes, btcDomIntervals());
  } else {
    // The preparation goes on with an empty BTCDOM map.
    logger().warn("Not support BTCDOMUSDT for 2021-06-21 and before");
  }
  return prepared(std::move(coinInfo), botConfig, std::move(main), std::move(others), std::move(btcDom));
}

// Here `mainInterval` and `otherIntervals` are CSV paths. The coin is taken as given, with no
// lookup that could refuse it, and the dates and exchange do not affect which bars are read,
// though they remain part of the cache key.
BackTestDataService::BackTestDataPtr BackTestDataService::getLocalExtractData(
    const std::string& /*exchange*/, const std::string& /*startDateStr*/, const std::string& /*endDateStr*/,
    const std::string& coin, const std::string& mainInterval, const Intervals& otherIntervals,
    const domain::BotConfig& botConfig) {
  auto coinInfo = std::make_shared<const domain::CoinInfo>(coin, -1, -1, 1);
  auto main = std::make_shared<market::BaseBarSeries>(market::LocalExtractor::readBarsFromCSV(mainInterval));

  BarSeriesMap others;
  std::map<Duration, const std::string*> files;
  for (const auto& path : otherIntervals) {
    auto series = std::make_shared<market::BaseBarSeries>(market::LocalExtractor::readBarsFromCSV(path));
    // A path tells no interval, so the first bar's period becomes the key: a first bar of 300000
    // ms files the series under five minutes.
    const Duration period = series->getFirstBar().getTimePeriod();
    const auto [it, inserted] = files.emplace(period, &path);
    if (!inserted) {
      throw DuplicateKeyError(fmt::format("Duplicate key of {} ms: the files \"{}\" and \"{}\" have one bar period",
                                          period.toMillis(), *it->second, path));
    }
    others.emplace(period, std::move(series));
  }
  return prepared(std::move(coinInfo), botConfig, std::move(main), std::move(others), {});
}

// All codes are checked before the first conversion is submitted, so a duplicate costs no work.
BarSeriesMap BackTestDataService::convertIntervals(const BarSeriesPtr& minutes, const Intervals& codes) {
  return seriesByDuration(minutes, durationsOf(codes));
}

// The settings must stay last: BackTestDataFrom cuts the length of settingsKey off the end to get
// the key of the bars, which keeps its closing "_". The coin goes in as spelled by the caller, so
// two spellings of one symbol make two keys.
std::string BackTestDataService::cacheKey(const std::string& startDateStr, const std::string& endDateStr,
                                          const std::string& coin, const std::string& mainInterval,
                                          const std::string& exchange, const Intervals& otherIntervals,
                                          const domain::BotConfig& botConfig) {
  return fmt::format("{}_{}_{}_{}_{}_{}_{}", startDateStr, endDateStr, coin, mainInterval, exchange,
                     fmt::join(otherIntervals, "_"), settingsKey(botConfig));
}

void BackTestDataService::setCacheTicker(std::shared_ptr<const common::Ticker> ticker) {
  cache().setTicker(std::move(ticker));
  // Otherwise bars that someone still holds would be found again and the next request would skip
  // its load. Data already handed out is untouched, since the index owns none of it.
  sharedBars().clear();
}

}  // namespace marovex::engine
