// The workbench's HTTP server under 8 concurrent keep-alive clients: a static file of the public folder
// (request guard, headers, file read per request) next to a bare server of the same library, with the same
// socket settings (no Nagle delay, a wide backlog), answering the same bytes from memory; requests per second.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "testing/support/temporary_folder.h"
#include "web/server/http_server.h"

namespace {

constexpr int kClients = 8;
constexpr int kRequestsPerClient = 200;

std::string fileOfSize(size_t bytes) {
  std::string text;
  text.reserve(bytes);
  while (text.size() < bytes) text += "{\"profit\":1234.5,\"fee\":0.0002},";
  text.resize(bytes);
  return text;
}

void hammer(benchmark::State& state, int port, const std::string& path, size_t expectedBytes) {
  for (auto _ : state) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        for (int i = 0; i < kRequestsPerClient; ++i) {
          const auto res = client.Get(path.c_str());
          if (!res || res->status != 200 || res->body.size() != expectedBytes) failed = true;
        }
      });
    }
    for (auto& client : clients) client.join();
    if (failed) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * kClients * kRequestsPerClient);
}

void WorkbenchStaticFile(benchmark::State& state) {
  const auto bytes = static_cast<size_t>(state.range(0));
  marovex::testing::TemporaryFolder folder("marovex-http-bench");
  std::ofstream(folder.path() / "page.json", std::ios::binary) << fileOfSize(bytes);
  marovex::web::HttpServer server({"127.0.0.1", 0, folder.path(), 16}, {});
  server.bind();
  server.start();
  hammer(state, server.port(), "/page.json", bytes);
  server.stop();
}

void BareServerFromMemory(benchmark::State& state) {
  const std::string body = fileOfSize(static_cast<size_t>(state.range(0)));
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.set_tcp_nodelay(true);
  int listening = -1;
  server.set_socket_options([&](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    listening = sock;
  });
  server.Get("/page.json", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  ::listen(listening, 512);
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  hammer(state, port, "/page.json", body.size());
  server.stop();
  listener.join();
}

BENCHMARK(BareServerFromMemory)->Arg(1 << 10)->Arg(64 << 10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WorkbenchStaticFile)->Arg(1 << 10)->Arg(64 << 10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
