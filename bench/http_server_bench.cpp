// The workbench's HTTP server under 8 concurrent keep-alive clients: a static file of the public folder
// (request guard, headers, file read per request) next to a bare server of the same library, with the same
// socket settings (no Nagle delay, a wide backlog), answering the same bytes from memory; requests per second.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "bench/http_load.h"
#include "testing/support/temporary_folder.h"
#include "web/server/http_server.h"

namespace {

constexpr int kClients = 8;
constexpr int kRequestsPerClient = 200;

using marovex::bench::hammer;
using marovex::bench::jsonLikeText;

void WorkbenchStaticFile(benchmark::State& state) {
  const auto bytes = static_cast<size_t>(state.range(0));
  marovex::testing::TemporaryFolder folder("marovex-http-bench");
  std::ofstream(folder.path() / "page.json", std::ios::binary) << jsonLikeText(bytes);
  marovex::web::HttpServer server({"127.0.0.1", 0, folder.path(), 16}, {});
  server.bind();
  server.start();
  hammer(state, server.port(), "/page.json", bytes, kClients, kRequestsPerClient);
  server.stop();
}

void BareServerFromMemory(benchmark::State& state) {
  const std::string body = jsonLikeText(static_cast<size_t>(state.range(0)));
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
  hammer(state, port, "/page.json", body.size(), kClients, kRequestsPerClient);
  server.stop();
  listener.join();
}

BENCHMARK(BareServerFromMemory)->Arg(1 << 10)->Arg(64 << 10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WorkbenchStaticFile)->Arg(1 << 10)->Arg(64 << 10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
