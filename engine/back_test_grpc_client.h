#pragma once
// The program's side of the two backtest calls of a user's bot: one client per backtest job, on one
// backtest channel to the bot's address (plaintext, largest inbound message and metadata, 10 s keep-alive).
// `createBackTest` uploads the job's prepared series and settings once; `getTimeTravel` fetches the bot's
// whole answer for one parameter combination. Nothing is retried; a client made with a call timeout bounds
// each call by it (DEADLINE_EXCEEDED), so a bot that never answers cannot hold a job, and a client made with
// a stop token cancels its calls in flight, and fails those that follow, once the token is triggered. A
// failed call throws protocol::StatusError.
//
// Immutable after construction; every run of the job shares it (std::shared_ptr) and may call
// `getTimeTravel` from its own thread at the same time. Making a client does not contact the bot.

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "market/bar/base_bar.h"
#include "market/domain/back_test_data.h"
#include "protocol/bot_client.h"
#include "protocol/coin_service.pb.h"

namespace marovex::engine {

class BackTestGrpcClient {
 public:
  using Config = std::map<std::string, std::string>;

  explicit BackTestGrpcClient(const std::string& address,
                              std::optional<std::chrono::milliseconds> callTimeout = std::nullopt,
                              std::stop_token stop = {});

  // Builds the upload of `data`, sends it and answers the bot's backtest id as sent (also the empty text).
  std::string createBackTest(const domain::BackTestData& data) const;
  // Sends an upload built by `toCreateBackTestRequest`.
  std::string createBackTest(const grpc::service::generated::CreateBackTestRequest& request) const;
  grpc::service::generated::GetTimeTravelResponse getTimeTravel(const std::string& backTestId,
                                                                const Config& config) const;
  // The same answer decoded into `into`, which should be empty (made on an arena, its parts are too).
  void getTimeTravel(const std::string& backTestId, const Config& config,
                     grpc::service::generated::GetTimeTravelResponse& into) const;

  // The upload of `data`: the main series' candles, one candle map entry per other series and per BTCDOMUSDT
  // series keyed by its period in whole minutes, the settings and the coin. Throws std::invalid_argument when
  // the main series, the coin or the settings are absent, DuplicateKeyError when two series of one map have
  // the same whole-minute count, market::MissingValueError for a bar without a price or volume and
  // std::overflow_error for a period beyond 32-bit minutes.
  static grpc::service::generated::CreateBackTestRequest toCreateBackTestRequest(const domain::BackTestData& data);

 private:
  static void appendCandles(const market::BaseBarSeries& series, grpc::service::generated::Candles& out);
  static void putCandleMap(const domain::BarSeriesMap& series, const char* field,
                           google::protobuf::Map<int32_t, grpc::service::generated::Candles>& out);

  protocol::BotClient client_;
  std::stop_token stop_;
};

}  // namespace marovex::engine
