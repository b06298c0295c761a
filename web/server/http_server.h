#pragma once
// The workbench's HTTP server: the routes it is given (the JSON API), the static files of the public folder and the page
// routes, behind the request guard (own origins only, the machine's own host names while on loopback,
// bodies of at most 10 MiB). Every answer carries "Vary: Origin"; an answer to one of the server's own
// origins also carries "Access-Control-Allow-Origin" with that origin, and its pre-flight requests get
// the methods and headers they ask for. One event loop thread ("http-listener") holds the connections and
// reads each request whole; requests are then answered on a bounded pool of named threads ("http-N"), so
// idle, silent and slow connections hold no request thread. Answers go out uncompressed on loopback.
// Life: construct, `bind` (fails naming the address), `start`, then `stop` from any other thread; the
// destructor stops. `port` and `address` are valid after `bind`.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>

namespace marovex::web {

// One route: GET or POST, an exact path, and its handler, which answers through the helpers of answers.h.
struct HttpRoute {
  std::string method;
  std::string path;
  std::function<void(const httplib::Request& req, httplib::Response& res)> handler;
};

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0 takes a free port
  std::filesystem::path publicFolder;
  size_t threads = 16;
  size_t maxBodyBytes = 10 * 1024 * 1024;
  // Gzip answers of 64 KiB or more for clients that take it; unset: only when not listening on loopback,
  // where compression only costs time.
  std::optional<bool> gzipLargeAnswers = std::nullopt;
};

// The server cannot listen; the message names the host, the port and why.
class ServerStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpServer {
 public:
  HttpServer(HttpServerOptions options, std::vector<HttpRoute> routes);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void bind();
  void start();
  void stop();

  // True from `start` until the server stops serving, by `stop` or by a failure of its listener.
  bool serving() const;
  int port() const;
  // The address to open in a browser: "http://localhost:8080".
  std::string address() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marovex::web
