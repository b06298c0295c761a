#pragma once
// The user's bot as the run engine of one backtest run sees it. `init` makes the run's one `GetTimeTravel`
// call and keeps the whole answer; every per-bar question is then a look-up at the bar's index in that answer
// (entry i of its signal and trade-metadata lists belongs to bar i of the main series), and `getChartList`
// converts the answer's charts. The inherited series, coin and settings fields are not used.
//
// One bot belongs to one run and is used by that run's thread alone; the client is shared with the other runs
// of the job. Asking before a successful `init` throws std::logic_error; an index outside the answer's lists
// throws std::out_of_range naming the index and, past their end, saying the bot answered too few.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>

#include "engine/back_test_grpc_client.h"
#include "engine/bar_signals.h"
#include "market/domain/base_bot.h"
#include "market/domain/chart.h"
#include "market/domain/trade_metadata.h"
#include "protocol/coin_service.pb.h"

namespace marovex::engine {

class BackTestGrpcBot : public domain::BaseBot, public BarSignals {
 public:
  // Throws std::invalid_argument for an absent client. No call is made.
  BackTestGrpcBot(std::shared_ptr<const BackTestGrpcClient> client, std::string backTestId);

  bool isCloseBuyPosition(int32_t index) override;
  bool isCloseSellPosition(int32_t index) override;
  domain::TradeMetadata buy(int32_t index) override;
  // The answer's charts converted anew on every call; the list stays valid until the next call. A plot style
  // number the protocol does not declare throws std::invalid_argument "Can't get the number of an unknown
  // enum value.", and the previous list is kept.
  const std::vector<domain::chart::Chart>& getChartList() override;
  // Fails with the client's error; the bot then stays without an answer.
  void init(const std::map<std::string, std::string>& params) override;
  bool isBuy(int32_t index) override;
  bool isSell(int32_t index) override;
  domain::TradeMetadata sell(int32_t index) override;

  // The answer's signals, one byte per bar; empty before a successful `init`.
  std::span<const uint8_t> getSignalFlags() const noexcept override { return signalFlags_; }
  std::optional<size_t> getEntrySignalCount() const noexcept override { return entrySignals_; }

  const std::string& getBackTestId() const noexcept { return backTestId_; }

 private:
  const grpc::service::generated::GetTimeTravelResponse& answer() const;
  const grpc::service::generated::Signal& signalAt(int32_t index) const;
  domain::TradeMetadata tradeMetadataAt(int32_t index) const;

  std::string backTestId_;
  // The answer's tens of thousands of parts come from one arena, made and freed in a few blocks.
  std::unique_ptr<google::protobuf::Arena> arena_;
  const grpc::service::generated::GetTimeTravelResponse* timeTravelResponse_ = nullptr;
  std::shared_ptr<const BackTestGrpcClient> client_;
  std::vector<domain::chart::Chart> convertedCharts_;
  std::vector<uint8_t> signalFlags_;
  size_t entrySignals_ = 0;
};

}  // namespace marovex::engine
