/*
 * Makes the two gRPC calls of a backtest and builds the request for the first. createBackTest
 * sends candles, fees and coin settings and returns an id; getTimeTravel takes such an id with the
 * bot's parameters and fills in the answer. Both use one channel, the timeout given at
 * construction and the same stop token. Data is checked and converted before anything is sent, so
 * unusable input throws without a call.
 */
#include "engine/back_test_grpc_client.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "engine/candle_conversion.h"
#include "engine/duplicate_key_error.h"
#include "protocol/bot_channel.h"

namespace marovex::engine {

namespace pb = ::marovex::grpc::service::generated;

namespace {

// Narrows the period to the map's key type. The range check matters because 2147483648 minutes
// would otherwise become a different, negative key.
int32_t wholeMinutesKey(common::Duration period) {
  const int64_t minutes = period.toMinutes();
  if (minutes < std::numeric_limits<int32_t>::min() || minutes > std::numeric_limits<int32_t>::max()) {
    throw std::overflow_error(fmt::format("A bar period of {} minutes does not fit a candle map key", minutes));
  }
  return static_cast<int32_t>(minutes);
}

}  // namespace

BackTestGrpcClient::BackTestGrpcClient(const std::string& address, std::optional<std::chrono::milliseconds> callTimeout,
                                       std::stop_token stop)
    : client_(protocol::createBotChannel(address, protocol::BotChannelKind::BackTest), callTimeout),
      stop_(std::move(stop)) {}

std::string BackTestGrpcClient::createBackTest(const domain::BackTestData& data) const {
  return createBackTest(toCreateBackTestRequest(data));
}

std::string BackTestGrpcClient::createBackTest(const pb::CreateBackTestRequest& request) const {
  return client_.createBackTest(request, stop_).backtestid();
}

// Returns the answer by value; the overload below lets the caller choose where the message lives,
// for example in an arena.
pb::GetTimeTravelResponse BackTestGrpcClient::getTimeTravel(const std::string& backTestId,
                                                            const Config& config) const {
  pb::GetTimeTravelResponse answer;
  getTimeTravel(backTestId, config, answer);
  return answer;
}

void BackTestGrpcClient::getTimeTravel(const std::string& backTestId, const Config& config,
                                       pb::GetTimeTravelResponse& into) const {
  pb::GetTimeTravelRequest request;
  request.set_backtestid(backTestId);
  request.mutable_config()->insert(config.begin(), config.end());
  client_.getTimeTravel(request, into, stop_);
}

pb::CreateBackTestRequest BackTestGrpcClient::toCreateBackTestRequest(const domain::BackTestData& data) {
  const auto& series = data.getBarSeries();
  const auto& coin = data.getCoinInfo();
  const auto& config = data.getBotConfig();
  // These checks must come before the dereferences below, and each names the part that is absent.
  if (!series) throw std::invalid_argument("The backtest data has no main series");
  if (!coin) throw std::invalid_argument("The backtest data has no coin");
  if (!config) throw std::invalid_argument("The backtest data has no bot settings");

  pb::CreateBackTestRequest request;
  appendCandles(*series, *request.mutable_candles());
  // The text is used only to name the map in error messages.
  putCandleMap(data.getOtherBarSeries(), "candleMap", *request.mutable_candlemap());
  putCandleMap(data.getBtcDomBarSeries(), "btcDomCandleMap", *request.mutable_btcdomcandlemap());

  request.set_initbalance(config->getInitBalance());
  request.set_initbar(config->getInitBar());
  request.set_isenableclosemode(config->isEnableCloseMode());
  request.set_botordertype(config->getBotOrderType());
  request.set_makerfee(config->getMakerFee());
  request.set_takerfee(config->getTakerFee());
  request.set_priceprecision(coin->getPricePrecision());
  request.set_quantityprecision(coin->getQuantityPrecision());
  request.set_symbol(coin->getSymbol());
  request.set_ticksize(coin->getTickSize());
  return request;
}

void BackTestGrpcClient::appendCandles(const market::BaseBarSeries& series, pb::Candles& out) {
  const auto& bars = series.getBarData();
  auto& candles = *out.mutable_candles();
  // Reserving up front avoids regrowing the list while a long series is appended.
  candles.Reserve(static_cast<int>(bars.size()));
  for (const auto& bar : bars) {
    *candles.Add() = CandleConversion::toCandleFrom(bar);
  }
}

// Fills the map in two passes. Different periods can share a key: 5 minutes and 5 minutes 10
// seconds both give 5, and the second one throws instead of being merged into the first.
void BackTestGrpcClient::putCandleMap(const domain::BarSeriesMap& series, const char* field,
                                      google::protobuf::Map<int32_t, pb::Candles>& out) {
  // Keys are checked first, so a duplicate fails before any candle is built.
  for (const auto& [period, bars] : series) {
    // Checking each pointer here is what allows the second pass to dereference without a test.
    if (!bars) throw std::invalid_argument(fmt::format("{} has an absent series", field));
    const int32_t key = wholeMinutesKey(period);
    if (out.count(key) != 0) {
      throw DuplicateKeyError(fmt::format("Duplicate key {} in {}: two series of {} whole minutes", key, field, key));
    }
    // Indexing inserts an empty entry, which makes count find the key if a later series repeats
    // it.
    out[key];
  }
  for (const auto& [period, bars] : series) {
    // The key already exists, so this fills the entry made in the first pass.
    appendCandles(*bars, out[wholeMinutesKey(period)]);
  }
}

}  // namespace marovex::engine
