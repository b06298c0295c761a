/*
 * Fetches the complete answer for a backtest with one client call and then serves its signals,
 * trade details and charts bar by bar from memory. init has to succeed first: it stores the
 * message in an arena owned by the bot and derives compact signal flags and an entry count from
 * it. The per-bar methods read that message through one guarded accessor and a shared range check,
 * so a missing or too short answer ends in an exception that explains it. Charts are converted to
 * domain objects on request.
 */
#include "engine/back_test_grpc_bot.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "protocol/message_access.h"

namespace marovex::engine {

namespace pb = ::marovex::grpc::service::generated;

namespace {

domain::chart::Plot toPlot(const pb::Plot& plot) {
  // The style number is read first: a number the protocol does not declare fails the conversion here.
  const int32_t style = protocol::knownEnumNumber(plot.style());
  domain::chart::Plot converted(plot.name());
  converted.withStyle(domain::chart::fromValue(style))
      .withIndicatorValues(std::vector<float>(plot.valuelist().begin(), plot.valuelist().end()))
      .withColor(plot.color())
      .withPricePrecision(plot.priceprecision());
  return converted;
}

domain::chart::Chart toChart(const pb::Chart& chart) {
  domain::chart::Chart converted(chart.name());
  converted.setOverlay(chart.isoverlay()).backgroundColor(chart.backgroundcolor()).width(chart.width()).height(
      chart.height());
  std::vector<domain::chart::Plot> plots;
  plots.reserve(static_cast<size_t>(chart.plotlist_size()));
  for (const auto& plot : chart.plotlist()) plots.push_back(toPlot(plot));
  converted.setPlotList(std::move(plots));
  return converted;
}

// An answer consists of many small messages, so the arena starts with a 64 KiB block (64 << 10 =
// 65536 bytes) and lets later blocks grow up to 4 MiB, which keeps the number of allocations low.
google::protobuf::ArenaOptions answerArenaOptions() {
  google::protobuf::ArenaOptions options;
  options.start_block_size = 64 << 10;
  options.max_block_size = 4 << 20;
  return options;
}

}  // namespace

BackTestGrpcBot::BackTestGrpcBot(std::shared_ptr<const BackTestGrpcClient> client, std::string backTestId)
    : backTestId_(std::move(backTestId)), client_(std::move(client)) {
  // The check reads the member because the parameter has already been moved from and is empty
  // here.
  if (!client_) throw std::invalid_argument("A backtest bot needs a client");
}

void BackTestGrpcBot::init(const std::map<std::string, std::string>& params) {
  // A failed call must not leave the previous parameters' answer in place.
  timeTravelResponse_ = nullptr;
  signalFlags_.clear();
  entrySignals_ = 0;
  // The response pointer points into this arena, so it was cleared first. Releasing the old answer
  // before the call also means the bot does not hold two answers at once.
  arena_.reset();
  // The new message belongs to a local arena until everything has worked. If the call or the loop
  // throws, the arena frees it and the bot stays without an answer.
  auto arena = std::make_unique<google::protobuf::Arena>(answerArenaOptions());
  auto& response = *google::protobuf::Arena::CreateMessage<pb::GetTimeTravelResponse>(arena.get());
  client_->getTimeTravel(backTestId_, params, response);
  std::vector<uint8_t> flags;
  flags.reserve(static_cast<size_t>(response.signal_size()));
  size_t entries = 0;
  for (const pb::Signal& signal : response.signal()) {
    // A bar that signals both buy and sell counts as one entry; close signals do not count.
    entries += signal.isbuy() || signal.issell() ? 1 : 0;
    flags.push_back(static_cast<uint8_t>((signal.isbuy() ? kBuy : 0) | (signal.issell() ? kSell : 0) |
                                         (signal.isclosebuy() ? kCloseBuy : 0) |
                                         (signal.isclosesell() ? kCloseSell : 0)));
  }
  timeTravelResponse_ = &response;
  arena_ = std::move(arena);  // frees the previous answer
  signalFlags_ = std::move(flags);
  entrySignals_ = entries;
}

bool BackTestGrpcBot::isBuy(int32_t index) { return signalAt(index).isbuy(); }
bool BackTestGrpcBot::isSell(int32_t index) { return signalAt(index).issell(); }
bool BackTestGrpcBot::isCloseBuyPosition(int32_t index) { return signalAt(index).isclosebuy(); }
bool BackTestGrpcBot::isCloseSellPosition(int32_t index) { return signalAt(index).isclosesell(); }
domain::TradeMetadata BackTestGrpcBot::buy(int32_t index) { return tradeMetadataAt(index); }
domain::TradeMetadata BackTestGrpcBot::sell(int32_t index) { return tradeMetadataAt(index); }

// Converts anew on each call and replaces the stored list only when every chart has succeeded. The
// returned reference is to that stored list, so the next successful call changes what an earlier
// caller sees.
const std::vector<domain::chart::Chart>& BackTestGrpcBot::getChartList() {
  const auto& charts = answer().chartlist().charts();
  std::vector<domain::chart::Chart> converted;
  converted.reserve(static_cast<size_t>(charts.size()));
  for (const auto& chart : charts) converted.push_back(toChart(chart));
  convertedCharts_ = std::move(converted);
  return convertedCharts_;
}

const pb::GetTimeTravelResponse& BackTestGrpcBot::answer() const {
  if (!timeTravelResponse_) {
    throw std::logic_error("The backtest bot " + backTestId_ + " has no answer: init has not succeeded");
  }
  return *timeTravelResponse_;
}

namespace {

// Entry `index` of one of the answer's per-bar lists; a bar past the list's end means the bot answered too
// few, which is what the user must be told, rather than an index.
template <class List>
decltype(auto) barEntry(const List& list, int32_t index, const char* what) {
  // With three entries, index 3 is the first to be refused here. A negative index passes this test
  // and is left to elementAt.
  if (index >= list.size()) {
    throw std::out_of_range(fmt::format("The bot answered {} {}, too few: none for bar {} of the main series (it "
                                        "must answer one per bar, from bar 0)",
                                        list.size(), what, index));
  }
  return protocol::elementAt(list, index);
}

}  // namespace

// The reference points into the arena, so it must not be kept beyond the next init.
const pb::Signal& BackTestGrpcBot::signalAt(int32_t index) const {
  return barEntry(answer().signal(), index, "signals");
}

// The trade details are checked against their own length, so a bar can have a signal and still
// fail here. buy and sell both return this same entry.
domain::TradeMetadata BackTestGrpcBot::tradeMetadataAt(int32_t index) const {
  const pb::TradeMetadata& metadata = barEntry(answer().trademetadata(), index, "trade details");
  return domain::TradeMetadata(metadata.price(), metadata.amount(), metadata.takeprofitprice(),
                               metadata.takestoplossprice(), metadata.tradelog(), metadata.waitingminutes());
}

}  // namespace marovex::engine
