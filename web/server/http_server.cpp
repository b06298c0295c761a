#include "web/server/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "common/file_util.h"
#include "common/logging.h"
#include "common/text.h"
#include "common/thread_name.h"
#include "web/server/answers.h"
#include "web/server/http_thread_pool.h"
#include "web/server/page_routes.h"
#include "web/server/public_folder.h"
#include "web/server/request_guard.h"

namespace marovex::web {

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = common::getLogger("marovex.web.HttpServer");
  return log;
}

bool changesState(const std::string& method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

std::string bindFailure(const std::string& host, int port, int error) {
  const std::string where = fmt::format("Cannot listen on {}:{}", host, port);
  switch (error) {
    case EADDRINUSE: return fmt::format("{}: port {} is already in use (set MAROVEX_PORT to use another)", where, port);
    case EACCES: return fmt::format("{}: no permission to use port {}", where, port);
    case EADDRNOTAVAIL: return fmt::format("{}: {} is not an address of this machine", where, host);
    case 0: return fmt::format("{}: the address cannot be used", where);
    default: return fmt::format("{}: {}", where, std::strerror(error));
  }
}

}  // namespace

struct HttpServer::Impl {
  HttpServerOptions options;
  std::vector<HttpRoute> routes;
  PublicFolder publicFolder;
  httplib::Server server;
  std::optional<RequestGuard> guard;
  int port = -1;
  int listeningSocket = -1;
  std::thread listener;
  std::atomic<bool> serving{false};

  Impl(HttpServerOptions opts, std::vector<HttpRoute> apiRoutes)
      : options(std::move(opts)), routes(std::move(apiRoutes)), publicFolder(options.publicFolder) {
    const size_t threads = options.threads;
    server.new_task_queue = [threads] { return new HttpThreadPool(threads); };
    server.set_payload_max_length(options.maxBodyBytes);
    server.set_tcp_nodelay(true);
    // Unlike the library's default, no SO_REUSEPORT: a second program must not share the port.
    server.set_socket_options([this](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      listeningSocket = sock;
    });
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return guardRequest(req, res); });
    server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) { addHeaders(req, res); });
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) answerText(res, res.status, std::string(statusText(res.status)));
      return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr failure) {
      answerFailure(req, res, failure);
    });
    for (const HttpRoute& route : routes) {
      const auto& call = route.handler;
      const std::string pattern = common::escapeRegex(route.path);
      if (route.method == "GET") {
        server.Get(pattern, call);
      } else if (route.method == "POST") {
        server.Post(pattern, call);
      } else {
        throw std::invalid_argument(fmt::format("Route {} {} has a method the server does not route", route.method, route.path));
      }
    }
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serveFile(req, res); });
    server.Options(".*", [this](const httplib::Request& req, httplib::Response& res) { answerPreflight(req, res); });
    if (!publicFolder.exists()) logger()->warn("The public folder {} does not exist: no page can be served", options.publicFolder.string());
  }

  httplib::Server::HandlerResponse guardRequest(const httplib::Request& req, httplib::Response& res) const {
    using httplib::Server;
    if (!guard->acceptsHost(req.get_header_value("Host"))) {
      answerText(res, 403, "Forbidden: this server answers only to localhost, 127.0.0.1 and [::1]");
      return Server::HandlerResponse::Handled;
    }
    if (leavesItsFolder(req.path)) {
      answerBadRequest(res, "Bad path");
      return Server::HandlerResponse::Handled;
    }
    // A browser marks where a request comes from even where it sends no Origin; scripts send neither.
    if (changesState(req.method) && ((req.has_header("Origin") && !guard->isOwnOrigin(req.get_header_value("Origin"))) ||
                                     (req.has_header("Sec-Fetch-Site") &&
                                      !RequestGuard::isOwnFetchSite(req.get_header_value("Sec-Fetch-Site"))))) {
      answerText(res, 403, "Forbidden: requests from other web sites are refused");
      return Server::HandlerResponse::Handled;
    }
    // The library would read a chunked body of any size; ask for a length instead.
    if (req.has_header("Transfer-Encoding")) {
      answerText(res, 411, std::string(statusText(411)));
      return Server::HandlerResponse::Handled;
    }
    return Server::HandlerResponse::Unhandled;
  }

  void addHeaders(const httplib::Request& req, httplib::Response& res) const {
    res.set_header("Vary", "Origin");
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (guard->isOwnOrigin(origin)) res.set_header("Access-Control-Allow-Origin", origin);
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    // No other site may frame the workbench's pages and trick a click.
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
  }

  void answerPreflight(const httplib::Request& req, httplib::Response& res) const {
    res.status = 200;
    if (!guard->isOwnOrigin(req.get_header_value("Origin"))) return;
    if (req.has_header("Access-Control-Request-Method")) {
      res.set_header("Access-Control-Allow-Methods", req.get_header_value("Access-Control-Request-Method"));
    }
    if (req.has_header("Access-Control-Request-Headers")) {
      res.set_header("Access-Control-Allow-Headers", req.get_header_value("Access-Control-Request-Headers"));
    }
  }

  void serveFile(const httplib::Request& req, httplib::Response& res) const {
    std::optional<std::filesystem::path> file = publicFolder.find(req.path);
    if (!file) {
      if (const auto page = pageFor(req.path, req.get_header_value("Accept"))) file = publicFolder.find(*page);
    }
    if (!file) {
      answerNotFound(res);
      return;
    }
    answerText(res, 200, common::readWholeFile(*file), contentTypeOf(*file));
    res.set_header("Cache-Control", "no-cache");
  }

  static void answerFailure(const httplib::Request& req, httplib::Response& res, const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const BadRequestError& e) {
      answerBadRequest(res, e.what());
    } catch (const NotFoundError& e) {
      answerNotFound(res, e.what());
    } catch (const InsufficientStorageError& e) {
      common::logFailure(*logger(), spdlog::level::err, fmt::format("{} {} failed: {}", req.method, req.path, e.what()), e);
      answerText(res, 507, e.what());
    } catch (const std::exception& e) {
      common::logFailure(*logger(), spdlog::level::err, fmt::format("{} {} failed: {}", req.method, req.path, e.what()), e);
      answerServerError(res);
    } catch (...) {
      logger()->error("{} {} failed with an unknown failure", req.method, req.path);
      answerServerError(res);
    }
  }
};

HttpServer::HttpServer(HttpServerOptions options, std::vector<HttpRoute> routes)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(routes))) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::bind() {
  const std::string& host = impl_->options.host;
  errno = 0;
  int port = impl_->options.port;
  bool bound;
  if (port == 0) {
    port = impl_->server.bind_to_any_port(host);
    bound = port > 0;
  } else {
    bound = impl_->server.bind_to_port(host, port);
  }
  if (!bound) throw ServerStartError(bindFailure(host, impl_->options.port, errno));
  // The library listens with a backlog of 5; a browser and a few scripts open more connections at once.
  if (impl_->listeningSocket >= 0) ::listen(impl_->listeningSocket, 512);
  impl_->port = port;
  impl_->guard.emplace(host, port);
}

void HttpServer::start() {
  if (!impl_->guard) throw std::logic_error("HttpServer::start before bind");
  impl_->serving = true;
  impl_->listener = std::thread([impl = impl_.get()] {
    common::setCurrentThreadName("http-listener");
    if (!impl->server.listen_after_bind()) logger()->error("The HTTP server stopped accepting connections");
    impl->serving = false;
  });
  // Until the accept loop runs, the library's stop() does nothing and a stop would wait for ever.
  while (!impl_->server.is_running() && impl_->serving) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpServer::stop() {
  if (!impl_) return;
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
  impl_->serving = false;
}

bool HttpServer::serving() const { return impl_->serving; }

int HttpServer::port() const { return impl_->port; }

std::string HttpServer::address() const {
  const std::string& host = impl_->options.host;
  std::string name = host;
  if (host == "::1") {
    name = "[::1]";
  } else if (isLoopbackHost(host) || host == "0.0.0.0" || host == "::" || host.empty()) {
    name = "localhost";
  } else if (host.find(':') != std::string::npos) {
    name = "[" + host + "]";
  }
  return fmt::format("http://{}:{}", name, impl_->port);
}

}  // namespace marovex::web
