// The JSON API under 8 concurrent keep-alive clients on loopback: a sorted page of 30 runs out of a
// backtest of 100,000 runs, and the listing of all 1,000 stored backtests, each next to a static file of
// exactly the answer's size served by the same server in the same run (the cost of the server alone);
// requests per second. The run page is the same page asked again, as a user's browser does, so it is
// answered from the kept sort order (the store's benchmark times the first request).

#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "bench/http_load.h"
#include "bench/stored_back_tests.h"
#include "testing/support/temporary_folder.h"
#include "web/backtest/back_test_worker.h"
#include "web/live/online_worker.h"
#include "web/server/api_routes.h"
#include "web/server/http_server.h"

namespace {

using marovex::bench::hammer;

constexpr int kClients = 8;
const std::string kRunPage = "/api/backtestrun?ident=" + marovex::bench::kIdent + "&sortBy=profit-&page=1&pageSize=30";
const std::string kListing = "/api/backtest?page=1&pageSize=" + std::to_string(marovex::bench::kBackTests);

// The program's server with its workers, over the stored data.
struct ApiServer {
  marovex::testing::TemporaryFolder publicFolder{"marovex-api-bench"};
  marovex::web::BackTestWorker backTests;
  marovex::web::OnlineWorker onlineRuns;
  marovex::web::ApiServices services{backTests, onlineRuns};
  marovex::web::HttpServer server{{"127.0.0.1", 0, publicFolder.path(), 16}, marovex::web::apiRoutes(services)};

  ApiServer() {
    server.bind();
    server.start();
  }

  // The size of the answer to `path`.
  size_t answerSize(const std::string& path) {
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(120, 0);
    const auto res = client.Get(path.c_str());
    return res && res->status == 200 ? res->body.size() : 0;
  }

  // A static file of `bytes` bytes; answers its path.
  std::string staticFile(size_t bytes) {
    const std::string name = "same-size-" + std::to_string(bytes) + ".json";
    std::ofstream(publicFolder.path() / name, std::ios::binary) << marovex::bench::jsonLikeText(bytes);
    return "/" + name;
  }
};

ApiServer& apiServer() {
  marovex::bench::stored();  // the data and the temporary HOME come first
  static ApiServer instance;
  return instance;
}

void measure(benchmark::State& state, const std::string& apiPath, bool staticTwin, int requestsPerClient) {
  ApiServer& api = apiServer();
  const size_t bytes = api.answerSize(apiPath);
  if (bytes == 0) {
    state.SkipWithError("the API did not answer");
    return;
  }
  const std::string path = staticTwin ? api.staticFile(bytes) : apiPath;
  hammer(state, api.server.port(), path, bytes, kClients, requestsPerClient);
  state.counters["answer_kB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_SortedRunPageOfThirty(benchmark::State& state) { measure(state, kRunPage, false, 200); }
void BM_StaticFileSizedLikeRunPage(benchmark::State& state) { measure(state, kRunPage, true, 200); }
void BM_ListingOfThousandBackTests(benchmark::State& state) { measure(state, kListing, false, 2); }
void BM_StaticFileSizedLikeListing(benchmark::State& state) { measure(state, kListing, true, 100); }

}  // namespace

BENCHMARK(BM_SortedRunPageOfThirty)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticFileSizedLikeRunPage)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingOfThousandBackTests)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticFileSizedLikeListing)->UseRealTime()->Unit(benchmark::kMillisecond);
