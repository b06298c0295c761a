// The real program end to end on loopback, over 1,000 stored backtests and a year's result in a temporary
// HOME. Each figure stands beside its baseline in the same run:
// - a year's result fetched as a browser asks for it ("gzip, deflate, br, zstd") and as "identity";
// - one listing page alone, and with 500 idle keep-alive connections and 100 silent ones open;
// - 100 keep-alive clients paging the listing at once (p50/p99 of each request) against one client;
// - listing throughput of 1 and 15 clients, and of a static file of a page's size;
// - the program's peak resident memory over 40 requests (8 at a time) for the year's result, uncompressed.
// MAROVEX_BENCH_PROGRAM names another build of the program to measure it the same way.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "bench/stored_back_tests.h"
#include "testing/support/running_program.h"
#include "testing/support/temporary_folder.h"
#include "testing/year_result/year_result.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kListingPage = "/api/backtest?page=1&pageSize=30";
// What a browser accepts; the client leaves the answer as it comes.
const httplib::Headers kBrowser{{"Accept-Encoding", "gzip, deflate, br, zstd"}};

struct Program {
  marovex::testing::StoredResult year;
  std::string yearPath;
  marovex::testing::TemporaryFolder work{"marovex-program-bench"};
  std::unique_ptr<marovex::testing::RunningProgram> program;
  int port = 0;

  Program() {
    marovex::bench::stored();  // the temporary HOME and its backtests come first
    year = marovex::testing::storeYearResult();
    yearPath = "/api/backtestresult?ident=" + year.ident + "&position=" + std::to_string(year.block.position) +
               "&len=" + std::to_string(year.block.len);
    const char* other = std::getenv("MAROVEX_BENCH_PROGRAM");
    program = std::make_unique<marovex::testing::RunningProgram>(
        other != nullptr ? other : MAROVEX_PROGRAM, work.path() / "run",
        std::map<std::string, std::string>{{"HOME", std::getenv("HOME")}, {"MAROVEX_PORT", "0"}, {"MAROVEX_HOST", "127.0.0.1"},
                                           {"MAROVEX_PUBLIC_DIR", work.path().string()}});
    port = program->waitForAddress();
  }
};

Program& program() {
  static Program instance;
  return instance;
}

// A connection on loopback to the program, or -1.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Keep-alive connections that asked once, all at once, and now wait (a server that holds a thread for
// each may not have answered all of them yet), and connections that never ask.
struct OpenConnections {
  std::vector<int> fds;
  Clock::time_point opened;
  void open(int port, int idle, int silent) {
    close();
    const std::string request = "GET /api/backtest?page=1&pageSize=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::vector<pollfd> asking;
    for (int i = 0; i < idle + silent; ++i) {
      const int fd = connectTo(port);
      if (fd < 0) continue;
      fds.push_back(fd);
      if (i < idle && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        asking.push_back({fd, POLLIN, 0});
      }
    }
    // Takes what answers come within a second; the rest stay asked.
    std::vector<bool> answered(asking.size(), false);
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    char buffer[65536];
    while (Clock::now() < deadline && std::find(answered.begin(), answered.end(), false) != answered.end()) {
      for (auto& p : asking) p.revents = 0;
      if (::poll(asking.data(), asking.size(), 50) <= 0) continue;
      for (size_t i = 0; i < asking.size(); ++i) {
        if ((asking[i].revents & POLLIN) == 0) continue;
        if (::recv(asking[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) asking[i].events = 0;
        answered[i] = true;
      }
    }
    opened = Clock::now();
  }
  void close() {
    for (const int fd : fds) ::close(fd);
    fds.clear();
  }
  ~OpenConnections() { close(); }
};

void YearResult(benchmark::State& state, const char* encodings) {
  Program& p = program();
  httplib::Client client("127.0.0.1", p.port);
  client.set_read_timeout(300, 0);
  client.set_decompress(false);
  const httplib::Headers headers{{"Accept-Encoding", encodings}};
  size_t bytes = 0;
  for (auto _ : state) {
    const auto res = client.Get(p.yearPath.c_str(), headers);
    if (!res || res->status != 200) {
      state.SkipWithError("the result was not answered");
      return;
    }
    bytes = res->body.size();
  }
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_YearResultIdentity(benchmark::State& state) { YearResult(state, "identity"); }
void BM_YearResultAsBrowser(benchmark::State& state) { YearResult(state, "gzip, deflate, br, zstd"); }

// One listing page on a new connection, with `state.range(0)` idle keep-alive and `range(1)` silent
// connections held open (renewed before the server's idle timeout would close them).
void BM_ListingPageBesideOpenConnections(benchmark::State& state) {
  Program& p = program();
  OpenConnections open;
  const int idle = static_cast<int>(state.range(0));
  const int silent = static_cast<int>(state.range(1));
  if (idle + silent > 0) open.open(p.port, idle, silent);
  for (auto _ : state) {
    if (idle + silent > 0 && Clock::now() - open.opened > std::chrono::seconds(3)) {
      state.PauseTiming();
      open.open(p.port, idle, silent);
      state.ResumeTiming();
    }
    httplib::Client client("127.0.0.1", p.port);
    client.set_decompress(false);
    client.set_read_timeout(60, 0);
    const auto res = client.Get(kListingPage.c_str(), kBrowser);
    if (!res || res->status != 200) {
      state.SkipWithError("the listing was not answered");
      return;
    }
  }
}

// `state.range(0)` keep-alive clients each paging through the listing (or asking for a static file of a
// page's size, the server's own cost); the median and 99th percentile of every request's time, and
// requests per second.
void pagedByClients(benchmark::State& state, bool staticTwin) {
  Program& p = program();
  if (staticTwin) {
    httplib::Client probe("127.0.0.1", p.port);
    const auto page = probe.Get(kListingPage.c_str());
    std::ofstream(p.work.path() / "page.json", std::ios::binary) << (page ? page->body : std::string());
  }
  const int clients = static_cast<int>(state.range(0));
  constexpr int kRequests = 60;
  std::vector<double> latencies;
  for (auto _ : state) {
    std::vector<std::vector<double>> each(static_cast<size_t>(clients));
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", p.port);
        client.set_keep_alive(true);
        client.set_decompress(false);
        client.set_read_timeout(120, 0);
        for (int i = 0; i < kRequests; ++i) {
          const std::string path = staticTwin ? "/page.json" : "/api/backtest?page=" + std::to_string(1 + (c + i) % 30) + "&pageSize=30";
          const auto start = Clock::now();
          const auto res = client.Get(path.c_str(), kBrowser);
          each[static_cast<size_t>(c)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          if (!res || res->status != 200) failed = true;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    if (failed) state.SkipWithError("a request failed");
    for (const auto& one : each) latencies.insert(latencies.end(), one.begin(), one.end());
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.SetItemsProcessed(state.iterations() * clients * kRequests);
}

void BM_ListingPagedByClients(benchmark::State& state) { pagedByClients(state, false); }
void BM_StaticPagePagedByClients(benchmark::State& state) { pagedByClients(state, true); }

// Peak resident memory of the program over 40 requests for the year's result, 8 at a time.
void BM_YearResultFortyRequestsPeakMemory(benchmark::State& state) {
  Program& p = program();
  const auto statusField = [&](const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(p.program->pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(name, 0) == 0) return std::stod(line.substr(name.size() + 1)) / 1024.0;
    }
    return 0.0;
  };
  const double before = statusField("VmRSS");
  for (auto _ : state) {
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    for (int c = 0; c < 8; ++c) {
      threads.emplace_back([&] {
        httplib::Client client("127.0.0.1", p.port);
        client.set_read_timeout(300, 0);
        for (int i = 0; i < 5; ++i) {
          const auto res = client.Get(p.yearPath.c_str(), {{"Accept-Encoding", "identity"}});
          if (!res || res->status != 200) failed = true;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    if (failed) state.SkipWithError("a request failed");
  }
  state.counters["rss_before_MB"] = before;
  state.counters["peak_MB"] = statusField("VmHWM");
  state.counters["rss_after_MB"] = statusField("VmRSS");
}

}  // namespace

BENCHMARK(BM_YearResultIdentity)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearResultAsBrowser)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingPageBesideOpenConnections)->Args({0, 0})->Args({31, 0})->Args({500, 100})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListingPagedByClients)->Arg(1)->Arg(15)->Arg(100)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticPagePagedByClients)->Arg(1)->Arg(15)->Arg(100)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearResultFortyRequestsPeakMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
