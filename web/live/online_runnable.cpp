/*
 * Takes a submitted request to an open candle stream and turns a failure on the way into a state
 * of the record. `run` is the guard around `start`: `start` throws at the first step that cannot
 * go on, and `run` picks the record's end state from the stop token. The coin lookup feeds the
 * record's request, which feeds the create call, whose answer feeds the service. The `HeldOnline`
 * is shared with the service's consumers, which write to it after `start` has returned. Consumers
 * go in first, then admission, then RUNNING, then the stream, so no event finds its receiver
 * missing.
 */
#include "web/live/online_runnable.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/logging.h"
#include "common/number_text.h"
#include "common/text_or_null.h"
#include "engine/candle_conversion.h"
#include "market/source/binance_extractor.h"
#include "market/source/exchange_extractor.h"

namespace marovex::web {

namespace pb = ::marovex::grpc::service::generated;
using engine::Trade;
using engine::TradePtr;

namespace {

// An absent parameter map counts as empty.
const OrderedMap& paramsOf(const OnlineRequest& request) {
  // Static because a reference is returned: a local empty map would be gone before the caller
  // reads it.
  static const OrderedMap kNone;
  return request.getIndicatorParam() ? *request.getIndicatorParam() : kNone;
}

// For log lines: two parameters read "a=1,b=2". Nothing is escaped, so the text cannot be split
// back reliably.
std::string paramsText(const OnlineRequest& request) {
  std::string text;
  for (const auto& [name, value] : paramsOf(request)) {
    if (!text.empty()) text += ",";
    text += name + "=" + value;
  }
  return text;
}

// Every code's duration is a few days at most: its minutes fit.
int32_t minutesOf(std::string_view code) {
  return static_cast<int32_t>(market::ExchangeExtractor::fromString(code).toMinutes());
}

// Keeps the order and the duplicates of the codes. An absent list and an empty one give the same
// empty result.
std::vector<int32_t> minutesOf(const std::optional<std::vector<std::string>>& codes) {
  std::vector<int32_t> minutes;
  if (!codes) return minutes;
  minutes.reserve(codes->size());
  for (const auto& code : *codes) minutes.push_back(minutesOf(code));
  return minutes;
}

// The start-up's stop came before its stream opened.
class StartUpCancelled : public std::runtime_error {
 public:
  StartUpCancelled() : std::runtime_error("the workbench is stopping") {}
};

// Stops are noticed where this is called, between the steps. The coin lookup takes no token, so a
// stop during it shows after it returns.
void throwIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw StartUpCancelled();
}

// The map's keys are minutes, so key 60 becomes a series under a one-hour duration. Protobuf sets
// no order for the entries, and none is needed here.
domain::BarSeriesMap seriesByPeriod(const google::protobuf::Map<int32_t, pb::Candles>& candleMap) {
  domain::BarSeriesMap series;
  for (const auto& [minutes, candles] : candleMap) {
    series.emplace(common::Duration::ofMinutes(minutes), engine::CandleConversion::fromCandles(candles.candles()));
  }
  return series;
}

}  // namespace

OnlineRunnable::OnlineRunnable(std::shared_ptr<HeldOnline> online, online::LiveRunSettings settings)
    : online_(std::move(online)),
      settings_(std::move(settings)),
      logger_(common::getLogger("marovex.web.service.online.OnlineRunnable")) {
  // Tests the member, as the parameter has been moved from. The other methods dereference it
  // without a check.
  if (!online_) throw std::invalid_argument("A live-run start-up needs its record");
}

std::shared_ptr<online::OnlineService> OnlineRunnable::run(std::stop_token stop, const Admission& admit) {
  const OnlineRequest& request = *online_->request();
  try {
    return start(stop, admit);
  } catch (const std::exception& e) {
    // The token decides, not the exception's type. A caller whose `admit` refuses must therefore
    // have requested the stop first, or the refusal is recorded as an ERROR.
    if (stop.stop_requested()) {
      // Also a failure the stop caused, such as the cancelled CreateOnlineRun: nothing was traded.
      logger_->info("Start-up of {} cancelled: the workbench is stopping ({})", online_->ident(), e.what());
      online_->markNotStarted();
      return nullptr;
    }
    const std::string trace = failureNote(e);
    // Formatting or logging may throw too. That is swallowed, so that the record is still marked
    // below and `run` keeps its promise not to throw.
    try {
      logger_->error(
          "Error running online request with botName: {}, botPath: {}, indicatorParam: {}, symbol: {}, exchange: {}, "
          "Error: {}",
          common::textOrNull(request.getBotName()), common::textOrNull(request.getBotPath()), paramsText(request),
          common::textOrNull(request.getCoin()), common::textOrNull(request.getExchange()), trace);
    } catch (...) {
    }
    online_->markError(e);
  } catch (...) {
    // Reached by a thrown object that is no `std::exception`: it has no message to trace, so a
    // fixed text stands in the note.
    online_->markError("An unknown failure stopped the start-up");
  }
  return nullptr;
}

std::shared_ptr<online::OnlineService> OnlineRunnable::start(const std::stop_token& stop, const Admission& admit) {
  const OnlineRequest& request = *online_->request();
  throwIfStopped(stop);
  const auto coins = market::BinanceExtractor().getCoins();
  const auto found = std::find_if(coins->begin(), coins->end(), [&](const auto& coin) {
    // The symbol must match exactly. A request without a coin matches nothing and ends in the
    // error below.
    return request.getCoin() && coin->getSymbol() == *request.getCoin();
  });
  if (found == coins->end()) {
    throw std::invalid_argument(fmt::format("No value present: {} is not among the exchange's trading symbols",
                                            common::textOrNull(request.getCoin())));
  }
  const engine::CoinInfoPtr coin = *found;
  throwIfStopped(stop);
  // Must precede the create call: `getCreateOnlineResponse` reads these three numbers back from
  // the request and sends them to the bot.
  online_->setCoinNumbers(coin->getPricePrecision(), coin->getQuantityPrecision(), coin->getTickSize());

  if (!request.getBotPath()) throw std::invalid_argument("The live-run request names no bot address (botPath)");
  auto connector = std::make_shared<online::ExchangeGrpcConnector>(*request.getBotPath(), settings_.timeouts);
  const pb::CreateOnlineResponse answer = getCreateOnlineResponse(*connector, stop);
  // The call may have completed just as the stop came, so its success does not show that the
  // start-up may go on.
  throwIfStopped(stop);
  const std::string& onlineId = answer.onlineid();
  logger_->info(
      "Run online request with botName: {}, botPath: {}, indicatorParam: {}, symbol: {}, exchange: {}, cxid: {}",
      common::textOrNull(request.getBotName()), *request.getBotPath(), paramsText(request),
      common::textOrNull(request.getCoin()), common::textOrNull(request.getExchange()), onlineId);

  auto bot = std::make_shared<online::OnlineBot>(
      std::make_unique<online::OnlineGrpcClient>(*request.getBotPath(), onlineId, settings_.timeouts.call));
  // Built from the same request fields that the create call sent, so the bot and the service work
  // with the same balance, fees, order type and close mode.
  const domain::BotConfig botConfig(domain::getValue(request.getBotOrderType()), request.isEnableCloseMode(),
                                    request.getPreFetchBar(), request.getInitBalance(), request.getMakerFee(),
                                    request.getTakerFee());
  const OrderedMap& params = paramsOf(request);
  auto service = std::make_shared<online::OnlineService>(
      engine::BotRunService::ParamMap(params.begin(), params.end()),
      engine::CandleConversion::fromCandles(answer.candles().candles()), seriesByPeriod(answer.candlemap()),
      seriesByPeriod(answer.btcdomcandlemap()), coin, botConfig, std::move(bot), std::move(connector), settings_);

  // The consumers hold the record itself, not `this`: the service outlives this object, which the
  // worker creates as a temporary for one call.
  const std::shared_ptr<HeldOnline> record = online_;
  // What the exchange now holds reaches the file at once, not at the saver's next pass: a program killed in
  // between must still find it there.
  const auto persist = [record, logger = logger_] {
    // A failed save must not break off the consumer that asked for it. The change stays in the
    // record, and the saver's next pass tries again.
    try {
      record->save();
    } catch (const std::exception& e) {
      common::logFailure(*logger, spdlog::level::err, "Error when persit online : " + common::failureSummary(e), e);
    }
  };
  const int32_t pricePrecision = coin->getPricePrecision();
  const int32_t quantityPrecision = coin->getQuantityPrecision();
  // The consumer gets the list of trades, not just the new one. With 2 rows held and 3 trades
  // given, all 3 rows are built anew; with 3 and 3 nothing is done.
  service->setTradeConsumer([record, pricePrecision, quantityPrecision, persist](const std::vector<TradePtr>& trades) {
    // Rows are rebuilt only when trades were added; the record gets the new list whole.
    if (trades.size() <= record->tradePointCount()) return;
    std::vector<TradePointDto> rows;
    rows.reserve(trades.size());
    for (const TradePtr& trade : trades) {
      rows.push_back(createTradePointDto(*trade, pricePrecision, quantityPrecision));
    }
    record->setTradePoints(std::move(rows));
    persist();
  });
  service->setNoticeConsumer([record, persist](const std::string& notice) {
    record->addNote(notice);
    persist();
  });
  // A null failure means an ordinary end. Nothing is saved here, so the final state reaches the
  // file with the saver's next pass.
  service->setEndConsumer([record](const std::exception* failure) {
    if (failure) {
      record->markError(*failure);
    } else {
      record->markFinished();
    }
  });
  // With no `admit` given the stream may open. Asking before the stream opens means the caller
  // already holds the service when the first event arrives.
  if (admit && !admit(service)) throw StartUpCancelled();
  // Set before the stream opens, since the stream may end on its own thread before `run` returns.
  // If opening throws, the record goes from RUNNING to ERROR.
  online_->markRunning();
  service->run(onlineId);
  return service;
}

pb::CreateOnlineResponse OnlineRunnable::getCreateOnlineResponse(const online::ExchangeGrpcConnector& connector,
                                                                 std::stop_token stop) const {
  const OnlineRequest& request = *online_->request();
  // The main interval is dereferenced below, so it has to be there. Absent other intervals become
  // empty lists, and an absent exchange or coin an empty text.
  if (!request.getMainInterval()) throw std::invalid_argument("The live-run request names no main interval");
  const OrderedMap& params = paramsOf(request);
  return connector.createOnline(
      request.getExchange().value_or(""), request.getCoin().value_or(""), minutesOf(*request.getMainInterval()),
      minutesOf(request.getOtherIntervals()), minutesOf(request.getBtcDomIntervals()), request.getInitBalance(),
      request.getPreFetchBar(), request.isEnableCloseMode(), request.getMakerFee(), request.getTakerFee(),
      request.getPricePrecision(), request.getQuantityPrecision(), request.getTickSize(),
      domain::getValue(request.getBotOrderType()), std::map<std::string, std::string>(params.begin(), params.end()),
      std::move(stop));
}

TradePointDto OnlineRunnable::createTradePointDto(const Trade& trade, int32_t pricePrecision,
                                                  int32_t quantityPrecision) {
  // Rounds by way of the decimal text, so the number equals what the text shows: -1.005 at
  // precision 2 becomes -1.01. Text that does not parse leaves the value unrounded.
  const auto rounded = [pricePrecision](double value) {
    return common::tryParseDouble(common::fixedText(value, pricePrecision)).value_or(value);
  };
  std::string log;
  for (const auto& [name, value] : *trade.getMisc()) {
    if (!log.empty()) log += ",";
    log += name + "=" + value;
  }
  // With quantity precision 3, 0.0125 becomes 0.013; with -1 the price precision takes over, and
  // at 2 the same amount becomes 0.01.
  const double amount =
      amountAtQuantityPrecision(trade.getAmount(), quantityPrecision).value_or(rounded(trade.getAmount()));
  // The price goes in as text, while pnl, fee and amount go in as rounded numbers.
  TradePointDto row(trade.tradeTimeMillis(), common::fixedText(trade.getPrice(), pricePrecision), trade.getStatus(),
                    trade.getType(), rounded(trade.getPnl()), rounded(trade.getFee()), amount, std::move(log));
  const bool entry = trade.hasStatus(Trade::ENTRY);
  // What the exchange may hold stays readable from the record itself, also after the program is gone.
  if (entry || trade.hasStatus(Trade::EXIT)) row.setOrderId(trade.getId());
  if (entry) {
    row.setStoplossOrderId(trade.getStoplossId());
    row.setTakeProfitOrderId(trade.getTakeProfitId());
  }
  // A status without such an order gets an empty text. An entry passes on the trade's own
  // optional, so a payload it lacks stays absent rather than empty.
  row.setOrderPayload(entry || trade.hasStatus(Trade::EXIT) ? trade.getPayload() : std::string());
  row.setStoplossOrderPayload(entry ? trade.getStoplossPayload() : std::string());
  row.setTakeProfitOrderPayload(entry ? trade.getTakeProfitPayload() : std::string());
  return row;
}

}  // namespace marovex::web
