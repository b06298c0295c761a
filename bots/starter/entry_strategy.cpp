/*
 * Serves backtests out of one store that both handlers share: the create handler files a request's
 * candles under a fresh id, and the time travel handler finds them by that id, lays the run's
 * config over the defaults and computes the whole answer in one pass over the candles. The lock
 * covers just the store's map and counter. Parsing and computing run outside it, on a candle
 * vector that is const once stored.
 */
#include "bots/starter/entry_strategy.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace marovex::bots {

namespace pb = testing::pb;
using testing::Reply;

namespace {

// A bot that runs for days must not keep every backtest's candles: the newest few are enough.
constexpr int kKeptBacktests = 16;

// The mutex guards both other fields. `created` goes up by one per backtest and is never lowered
// when one is dropped, so a dropped id isn't handed out again.
struct Store {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const std::vector<pb::Candle>>> candles;
  int created = 0;
};

// The whole text has to be the number: "1.5x" stops at the x and an empty text has no digits, so
// both give false. `out` may already be overwritten by then (1.5 here), so a caller must discard
// it on false.
template <class Number>
bool readNumber(const std::string& text, Number& out) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out);
  return error == std::errc() && stop == end;
}

// The run's settings: the defaults with the config's values in their place.
std::optional<EntrySettings> settingsOf(const google::protobuf::Map<std::string, std::string>& config,
                                        EntrySettings settings) {
  bool ok = true;
  // The map's order is unspecified, which is harmless: each key sets its own field, and one bad
  // value leaves `ok` false whatever follows.
  for (const auto& [key, value] : config) {
    // timeTravel divides by `every`, so zero must not get through. Only a config value is checked
    // here; the defaults have to come in positive.
    if (key == "every") ok = ok && readNumber(value, settings.every) && settings.every > 0;
    if (key == "stopLoss") ok = ok && readNumber(value, settings.stopLoss);
    if (key == "takeProfit") ok = ok && readNumber(value, settings.takeProfit);
    if (key == "amount") ok = ok && readNumber(value, settings.amount);
  }
  if (!ok) return std::nullopt;
  return settings;
}

pb::Plot* addPlot(pb::Chart& chart, const char* name, const char* color, pb::PlotStyle style) {
  pb::Plot* plot = chart.add_plotlist();
  plot->set_name(name);
  plot->set_color(color);
  plot->set_style(style);
  plot->set_priceprecision(2);
  return plot;
}

pb::GetTimeTravelResponse timeTravel(const std::vector<pb::Candle>& candles, const EntrySettings& settings) {
  pb::GetTimeTravelResponse answer;
  pb::Chart& averages = *answer.mutable_chartlist()->add_charts();
  averages.set_isoverlay(true);
  averages.set_name("averages");
  pb::Plot* average = addPlot(averages, "sma", "#f7a21b", pb::LINE);
  // `averages` stays valid while this second chart is added, since protobuf keeps the messages of
  // a repeated field at fixed addresses.
  pb::Chart& ranges = *answer.mutable_chartlist()->add_charts();
  ranges.set_name("range");
  pb::Plot* range = addPlot(ranges, "range", "#7e57c2", pb::COLUMN);

  const int window = 2 * settings.every;
  double sum = 0;
  for (std::size_t i = 0; i < candles.size(); ++i) {
    const pb::Candle& candle = candles[i];
    const int index = static_cast<int>(i);
    const bool entry = index > 0 && index % settings.every == 0;
    // With `every` 5, bar 5 gives 1 (buy), bar 10 gives 2 (sell), bar 15 gives 3 (buy). Bars
    // between entries keep the side of the latest one, and their orders are priced for it.
    const bool buy = (index / settings.every) % 2 == 1;
    pb::Signal* signal = answer.add_signal();
    signal->set_time(candle.starttime());
    signal->set_isbuy(entry && buy);
    signal->set_issell(entry && !buy);

    const double close = candle.close();
    pb::TradeMetadata* order = answer.add_trademetadata();
    order->set_price(close);
    order->set_amount(settings.amount);
    order->set_takeprofitprice(buy ? close * (1 + settings.takeProfit) : close * (1 - settings.takeProfit));
    order->set_takestoplossprice(buy ? close * (1 - settings.stopLoss) : close * (1 + settings.stopLoss));
    order->set_tradelog("bar=" + std::to_string(index));

    sum += close;
    // A running sum saves re-adding the window on each bar. With a window of 10, bar 10 drops bar
    // 0 and leaves bars 1 to 10; before that the divisor below is the number of bars so far.
    if (index >= window) sum -= candles[i - static_cast<std::size_t>(window)].close();
    average->add_valuelist(static_cast<float>(sum / std::min(index + 1, window)));
    range->add_valuelist(static_cast<float>(candle.high() - candle.low()));
  }
  return answer;
}

}  // namespace

void serveEntryStrategy(testing::TestBot& bot, EntrySettings defaults) {
  auto store = std::make_shared<Store>();
  bot.answer<pb::CreateBackTestRequest>([store](const pb::CreateBackTestRequest& request) {
    // The copy is made before locking, so a large request doesn't hold up other calls.
    auto candles = std::make_shared<const std::vector<pb::Candle>>(request.candles().candles().begin(),
                                                                    request.candles().candles().end());
    std::lock_guard lock(store->mutex);
    const std::string id = "backtest-" + std::to_string(++store->created);
    store->candles[id] = std::move(candles);
    // One erase per insertion is enough because ids are consecutive: the 17th backtest drops
    // "backtest-1". Up to the 16th the name matches no entry and nothing is erased.
    store->candles.erase("backtest-" + std::to_string(store->created - kKeptBacktests));
    pb::CreateBackTestResponse answer;
    answer.set_backtestid(id);
    return Reply<pb::CreateBackTestResponse>(answer);
  });
  bot.answer<pb::GetTimeTravelRequest>([store, defaults](const pb::GetTimeTravelRequest& request) {
    std::shared_ptr<const std::vector<pb::Candle>> candles;
    {
      std::lock_guard lock(store->mutex);
      const auto found = store->candles.find(request.backtestid());
      if (found == store->candles.end()) {
        return Reply<pb::GetTimeTravelResponse>(
            ::grpc::Status(::grpc::StatusCode::NOT_FOUND, "no backtest " + request.backtestid()));
      }
      // Sharing ownership keeps the candles alive for this run even if a newer backtest drops them
      // from the map meanwhile.
      candles = found->second;
    }
    const auto settings = settingsOf(request.config(), defaults);
    if (!settings) {
      return Reply<pb::GetTimeTravelResponse>(
          ::grpc::Status(::grpc::StatusCode::INVALID_ARGUMENT, "a setting of the config is no number"));
    }
    return Reply<pb::GetTimeTravelResponse>(timeTravel(*candles, *settings));
  });
}

}  // namespace marovex::bots
