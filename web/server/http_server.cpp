#include "web/server/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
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

using Clock = std::chrono::steady_clock;

// An idle keep-alive connection, or a new one that sends nothing, is closed after this long.
constexpr auto kIdleTimeout = std::chrono::seconds(5);
// A request that stops arriving midway, or trickles in, is dropped.
constexpr auto kStalledTimeout = std::chrono::seconds(5);
constexpr auto kWholeRequestTimeout = std::chrono::seconds(30);
// A client that takes nothing of an answer for this long is dropped.
constexpr int kWriteTimeoutMs = 5000;
// As many requests per connection as the library's keep-alive header promises ("max=5").
constexpr size_t kRequestsPerConnection = 5;
// Past this many bytes without the end of the headers, the request goes to be refused as it stands.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Off loopback, answers from this size on go out gzipped at the fastest level for clients that take it.
constexpr size_t kGzipFromBytes = 64 * 1024;

// Decides which requests get the origin check in guardRequest. A GET route must therefore change
// nothing, since that check passes it by.
bool changesState(const std::string& method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

std::string bindFailure(const std::string& host, int port, int error) {
  const std::string where = fmt::format("Cannot listen on {}:{}", host, port);
  switch (error) {
    case EADDRINUSE: return fmt::format("{}: port {} is already in use (set MAROVEX_PORT to use another)", where, port);
    case EACCES: return fmt::format("{}: no permission to use port {}", where, port);
    case EADDRNOTAVAIL: return fmt::format("{}: {} is not an address of this machine", where, host);
    // bind() clears errno first, so 0 means the failure left no system error code to explain it.
    case 0: return fmt::format("{}: the address cannot be used", where);
    default: return fmt::format("{}: {}", where, std::strerror(error));
  }
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && common::equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// How far a buffered request has arrived.
struct RequestExtent {
  bool ready = false;        // hand it to a request thread
  bool wholeInBuffer = true; // false: the rest is read from the socket (a "100-continue" or refused body)
  bool headersWhole = true;  // false: refused as it stands, then the connection closes
};

// Ready once the headers and a body of the given Content-Length are in; a request the server will
// refuse from its headers alone (chunked, too large, no end of headers in sight) is ready at once.
RequestExtent extentOf(const std::string& in, size_t maxBodyBytes) {
  size_t headerEnd = in.find("\r\n\r\n");
  size_t separator = 4;
  if (headerEnd == std::string::npos) {
    headerEnd = in.find("\n\n");
    separator = 2;
  }
  if (headerEnd == std::string::npos) return {in.size() > kMaxHeaderBytes, true, false};
  size_t contentLength = 0;
  bool expectsContinue = false;
  size_t lineStart = in.find('\n') + 1;
  while (lineStart < headerEnd) {
    size_t lineEnd = in.find('\n', lineStart);
    if (lineEnd == std::string::npos || lineEnd > headerEnd) lineEnd = headerEnd;
    const std::string_view line(in.data() + lineStart, lineEnd - lineStart);
    if (startsWithNoCase(line, "transfer-encoding:")) return {true, true};
    if (startsWithNoCase(line, "content-length:")) {
      const std::string_view value = common::trimJsonWhitespace(line.substr(15));
      size_t length = 0;
      for (const char c : value) {
        if (c < '0' || c > '9') return {true, true};
        if (length > maxBodyBytes) break;
        length = length * 10 + static_cast<size_t>(c - '0');
      }
      // Refused with 413 while the body is read from the socket and dropped, as the client expects.
      if (length > maxBodyBytes) return {true, false};
      contentLength = length;
    }
    if (startsWithNoCase(line, "expect:") && common::equalsIgnoringCase(common::trimJsonWhitespace(line.substr(7)), "100-continue")) {
      expectsContinue = true;
    }
    lineStart = lineEnd + 1;
  }
  const bool whole = in.size() >= headerEnd + separator + contentLength;
  if (!whole && expectsContinue) return {true, false};
  return {whole, true};
}

// One client connection. The event loop owns it while it waits for a request; one request thread at a
// time owns it while a request is answered.
struct Connection {
  int fd = -1;
  std::string in;               // bytes received and not yet taken by a request
  size_t answered = 0;
  bool wholeInBuffer = true;
  bool closeAfterAnswer = false;  // the client sent all it will, or the request could not be read whole
  bool busy = false;              // on a request thread (the event loop's own mark)
  Clock::time_point lastByte = Clock::now();
  Clock::time_point requestStart = Clock::now();
};

// The connection as the library's request handling sees it: the buffered request first, then the
// socket (a body sent after "100 Continue"); answers go straight to the socket, waiting while the client
// is slow to take them.
class ConnectionStream final : public httplib::Stream {
 public:
  explicit ConnectionStream(Connection& connection) : connection_(connection) {}

  size_t consumed() const { return position_; }

  bool is_readable() const override { return position_ < connection_.in.size() || waitFor(POLLIN, kWriteTimeoutMs); }
  bool is_writable() const override { return waitFor(POLLOUT, kWriteTimeoutMs); }

  ssize_t read(char* ptr, size_t size) override {
    if (position_ < connection_.in.size()) {
      const size_t n = std::min(size, connection_.in.size() - position_);
      std::memcpy(ptr, connection_.in.data() + position_, n);
      position_ += n;
      return static_cast<ssize_t>(n);
    }
    if (connection_.wholeInBuffer) return 0;
    for (;;) {
      const ssize_t n = ::recv(connection_.fd, ptr, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!waitFor(POLLIN, kWriteTimeoutMs)) return -1;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(connection_.fd, ptr + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!waitFor(POLLOUT, kWriteTimeoutMs)) return -1;
      } else {
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(true, ip, port); }
  socket_t socket() const override { return connection_.fd; }

 private:
  bool waitFor(short events, int timeoutMs) const {
    pollfd p{connection_.fd, events, 0};
    int n;
    do {
      n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }

  void addressOf(bool local, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    const int rc = local ? ::getsockname(connection_.fd, raw, &length) : ::getpeername(connection_.fd, raw, &length);
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  Connection& connection_;
  size_t position_ = 0;
};

// The library's request handling (parsing, limits, routing, the answer's bytes) without its
// connection handling, which holds a thread for each open connection.
class RequestHandling : public httplib::Server {
 public:
  bool answer(httplib::Stream& stream, bool closeConnection, bool& connectionClosed,
              const std::function<void(httplib::Request&)>& setup) {
    return process_request(stream, closeConnection, connectionClosed, setup);
  }

  // The library writes streamed answers only while it holds a listening socket.
  void serving(int listeningSocket) { svr_sock_ = listeningSocket; }
  void stopping() { svr_sock_ = INVALID_SOCKET; }
};

bool compressible(const std::string& contentType) {
  return contentType.rfind("text/", 0) == 0 || contentType.find("json") != std::string::npos ||
         contentType.find("javascript") != std::string::npos || contentType.find("svg") != std::string::npos;
}

std::optional<std::string> gzipFast(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// Whether the request being answered on this thread takes a gzipped answer.
thread_local bool clientTakesGzip = false;

}  // namespace

struct HttpServer::Impl {
  HttpServerOptions options;
  std::vector<HttpRoute> routes;
  PublicFolder publicFolder;
  RequestHandling server;
  std::optional<RequestGuard> guard;
  bool gzipLargeAnswers = false;
  int port = -1;
  int listeningSocket = -1;
  int events = -1;   // epoll
  int wakeUp = -1;   // eventfd: a connection came back from a request thread, or stop
  std::unique_ptr<HttpThreadPool> workers;
  std::thread listener;
  std::atomic<bool> serving{false};
  std::atomic<bool> stopping{false};
  bool accepting = true;  // false while the process has no descriptor left for a new connection

  // Owned by the listener thread: every open connection.
  std::unordered_map<int, std::shared_ptr<Connection>> connections;
  // Connections handed back by request threads: fd and whether to keep it open.
  std::mutex returnedMutex;
  std::vector<std::pair<std::shared_ptr<Connection>, bool>> returned;

  Impl(HttpServerOptions opts, std::vector<HttpRoute> apiRoutes)
      : options(std::move(opts)), routes(std::move(apiRoutes)), publicFolder(options.publicFolder) {
    server.set_payload_max_length(options.maxBodyBytes);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return guardRequest(req, res); });
    server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      addHeaders(req, res);
      if (gzipLargeAnswers) gzipIfLarge(res);
    });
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

  ~Impl() {
    for (auto& [fd, connection] : connections) ::close(fd);
    if (wakeUp >= 0) ::close(wakeUp);
    if (events >= 0) ::close(events);
    if (listeningSocket >= 0) ::close(listeningSocket);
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
    // Set even on requests without an Origin, because the answer depends on that header and a
    // cache must not reuse it for another origin.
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
    // Another origin also gets status 200 but none of the allow headers, and that makes the
    // browser hold back the real request.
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
      // A path without a file may still name a page. The page is looked up in the same folder, and
      // if it is missing there too the answer is 404.
      if (const auto page = pageFor(req.path, req.get_header_value("Accept"))) file = publicFolder.find(*page);
    }
    if (!file) {
      answerNotFound(res);
      return;
    }
    answerText(res, 200, common::readWholeFile(*file), contentTypeOf(*file));
    // The browser may keep the file but has to ask again before each use, so a changed page shows
    // at the next load.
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

  // On loopback compression only costs time, so the library never sees what the client accepts;
  // elsewhere large answers are gzipped here at the fastest level.
  void setUpRequest(httplib::Request& req) const {
    clientTakesGzip = false;
    if (gzipLargeAnswers) {
      const std::string accepted = req.get_header_value("Accept-Encoding");
      for (size_t start = 0; start <= accepted.size();) {
        size_t end = accepted.find(',', start);
        if (end == std::string::npos) end = accepted.size();
        const std::string_view coding = common::trimJsonWhitespace(std::string_view(accepted).substr(start, end - start));
        start = end + 1;
        if (common::equalsIgnoringCase(coding.substr(0, coding.find(';')), "gzip") && coding.find("q=0") == std::string_view::npos) {
          clientTakesGzip = true;
        }
      }
    }
    req.headers.erase("Accept-Encoding");
  }

  static void gzipIfLarge(httplib::Response& res) {
    res.set_header("Vary", "Accept-Encoding");
    if (!clientTakesGzip || res.body.size() < kGzipFromBytes || !compressible(res.get_header_value("Content-Type"))) return;
    if (auto packed = gzipFast(res.body)) {
      res.body = std::move(*packed);
      res.set_header("Content-Encoding", "gzip");
      // The library has counted the body before this handler runs.
      res.headers.erase("Content-Length");
      res.set_header("Content-Length", std::to_string(res.body.size()));
    }
  }

  void run() {
    common::setCurrentThreadName("http-listener");
    std::vector<epoll_event> ready(256);
    auto nextSweep = Clock::now() + std::chrono::milliseconds(500);
    while (!stopping) {
      const int n = ::epoll_wait(events, ready.data(), static_cast<int>(ready.size()), 500);
      if (n < 0 && errno != EINTR) {
        logger()->error("The HTTP server stopped accepting connections: {}", std::strerror(errno));
        break;
      }
      for (int i = 0; i < n; ++i) {
        const int fd = ready[static_cast<size_t>(i)].data.fd;
        if (fd == listeningSocket) {
          acceptAll();
        } else if (fd == wakeUp) {
          uint64_t count;
          [[maybe_unused]] const ssize_t r = ::read(wakeUp, &count, sizeof count);
          takeBack();
        } else {
          receive(fd);
        }
      }
      if (Clock::now() >= nextSweep) {
        sweep();
        nextSweep = Clock::now() + std::chrono::milliseconds(500);
      }
    }
  }

  void acceptAll() {
    for (;;) {
      const int fd = ::accept4(listeningSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
          // Level-triggered, the listener would wake the loop at once again: wait for the next sweep.
          logger()->warn("Cannot take another connection: {}", std::strerror(errno));
          ::epoll_ctl(events, EPOLL_CTL_DEL, listeningSocket, nullptr);
          accepting = false;
        }
        return;
      }
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      auto connection = std::make_shared<Connection>();
      connection->fd = fd;
      connections.emplace(fd, connection);
      watch(fd);
    }
  }

  void watch(int fd) const {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    ::epoll_ctl(events, EPOLL_CTL_ADD, fd, &event);
  }

  void close(int fd) {
    ::epoll_ctl(events, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    connections.erase(fd);
  }

  void receive(int fd) {
    const auto found = connections.find(fd);
    if (found == connections.end()) return;
    const std::shared_ptr<Connection> connection = found->second;
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        if (connection->in.empty()) connection->requestStart = Clock::now();
        connection->in.append(buffer, static_cast<size_t>(n));
        connection->lastByte = Clock::now();
        if (connection->in.size() > options.maxBodyBytes + kMaxHeaderBytes) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n == 0 && !connection->in.empty()) {
        // The client sent its request and closed its side: it is still answered.
        connection->closeAfterAnswer = true;
        if (dispatchIfReady(connection)) return;
      }
      close(fd);  // the client closed, or the connection failed
      return;
    }
    dispatchIfReady(connection);
  }

  bool dispatchIfReady(const std::shared_ptr<Connection>& connection) {
    const RequestExtent extent = extentOf(connection->in, options.maxBodyBytes);
    if (!extent.ready) return false;
    connection->wholeInBuffer = extent.wholeInBuffer;
    if (!extent.headersWhole) connection->closeAfterAnswer = true;
    connection->busy = true;
    ::epoll_ctl(events, EPOLL_CTL_DEL, connection->fd, nullptr);
    workers->enqueue([this, connection] { answer(connection); });
    return true;
  }

  // On a request thread: one request, then the connection goes back to the event loop.
  void answer(const std::shared_ptr<Connection>& connection) {
    ConnectionStream stream(*connection);
    bool closed = false;
    const bool lastAllowed = connection->answered + 1 >= kRequestsPerConnection;
    bool ok = false;
    try {
      ok = server.answer(stream, lastAllowed, closed, [this](httplib::Request& req) { setUpRequest(req); });
    } catch (const std::exception& e) {
      common::logFailure(*logger(), spdlog::level::err, "Answering a request failed", e);
    } catch (...) {
      logger()->error("Answering a request failed with an unknown failure");
    }
    connection->in.erase(0, stream.consumed());
    connection->answered++;
    const bool keep = ok && !closed && !lastAllowed && connection->wholeInBuffer && !connection->closeAfterAnswer;
    connection->requestStart = connection->lastByte = Clock::now();
    {
      std::lock_guard lock(returnedMutex);
      returned.emplace_back(connection, keep);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(wakeUp, &one, sizeof one);
  }

  void takeBack() {
    std::vector<std::pair<std::shared_ptr<Connection>, bool>> back;
    {
      std::lock_guard lock(returnedMutex);
      back.swap(returned);
    }
    for (auto& [connection, keep] : back) {
      connection->busy = false;
      if (!keep) {
        close(connection->fd);
        continue;
      }
      watch(connection->fd);
      dispatchIfReady(connection);
    }
  }

  // Closes connections that wait too long for their next request or for the rest of one.
  void sweep() {
    const auto now = Clock::now();
    std::vector<int> expired;
    for (const auto& [fd, connection] : connections) {
      if (connection->busy) continue;
      const bool idle = connection->in.empty() && now - connection->lastByte > kIdleTimeout;
      const bool stalled = !connection->in.empty() &&
                           (now - connection->lastByte > kStalledTimeout || now - connection->requestStart > kWholeRequestTimeout);
      if (idle || stalled) expired.push_back(fd);
    }
    for (const int fd : expired) close(fd);
    if (!accepting) {
      accepting = true;
      watch(listeningSocket);
    }
  }
};

HttpServer::HttpServer(HttpServerOptions options, std::vector<HttpRoute> routes)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(routes))) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::bind() {
  const std::string& host = impl_->options.host;
  const int wanted = impl_->options.port;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(wanted);
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    throw ServerStartError(bindFailure(host, wanted, EADDRNOTAVAIL));
  }
  int error = 0;
  int sock = -1;
  for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    sock = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, candidate->ai_protocol);
    if (sock < 0) {
      error = errno;
      continue;
    }
    // Unlike many servers, no SO_REUSEPORT: a second program must not share the port.
    int yes = 1;
    int no = 0;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (candidate->ai_family == AF_INET6) ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    // A browser and a few scripts open many connections at once.
    if (::bind(sock, candidate->ai_addr, candidate->ai_addrlen) == 0 && ::listen(sock, 512) == 0) break;
    error = errno;
    ::close(sock);
    sock = -1;
  }
  ::freeaddrinfo(found);
  if (sock < 0) throw ServerStartError(bindFailure(host, wanted, error));
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  impl_->port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                              : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  impl_->listeningSocket = sock;
  impl_->server.serving(sock);
  impl_->guard.emplace(host, impl_->port);
  impl_->gzipLargeAnswers = impl_->options.gzipLargeAnswers.value_or(!isLoopbackHost(host));
}

void HttpServer::start() {
  if (!impl_->guard) throw std::logic_error("HttpServer::start before bind");
  Impl& impl = *impl_;
  impl.events = ::epoll_create1(EPOLL_CLOEXEC);
  impl.wakeUp = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl.events < 0 || impl.wakeUp < 0) throw ServerStartError(fmt::format("Cannot serve: {}", std::strerror(errno)));
  impl.watch(impl.listeningSocket);
  impl.watch(impl.wakeUp);
  impl.workers = std::make_unique<HttpThreadPool>(impl.options.threads);
  impl.serving = true;
  impl.listener = std::thread([&impl] {
    impl.run();
    impl.serving = false;
  });
}

void HttpServer::stop() {
  if (!impl_) return;
  impl_->stopping = true;
  impl_->server.stopping();
  if (impl_->wakeUp >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(impl_->wakeUp, &one, sizeof one);
  }
  if (impl_->listener.joinable()) impl_->listener.join();
  // Requests under way are answered; then every connection closes.
  if (impl_->workers) impl_->workers->shutdown();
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
