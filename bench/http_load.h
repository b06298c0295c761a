#pragma once
// Load for HTTP benchmarks: a number of keep-alive clients on loopback, each sending the same GET a number
// of times, all at once; one benchmark iteration per round. Checks every answer's status and size.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

namespace marovex::bench {

// A body of exactly `bytes` bytes that looks like the API's JSON.
inline std::string jsonLikeText(size_t bytes) {
  std::string text;
  text.reserve(bytes + 32);
  while (text.size() < bytes) text += "{\"profit\":1234.5,\"fee\":0.0002},";
  text.resize(bytes);
  return text;
}

inline void hammer(benchmark::State& state, int port, const std::string& path, size_t expectedBytes, int clients,
                   int requestsPerClient) {
  for (auto _ : state) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(clients));
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_read_timeout(120, 0);
        for (int i = 0; i < requestsPerClient; ++i) {
          const auto res = client.Get(path.c_str());
          if (!res || res->status != 200 || res->body.size() != expectedBytes) failed = true;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    if (failed) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * clients * requestsPerClient);
}

}  // namespace marovex::bench
