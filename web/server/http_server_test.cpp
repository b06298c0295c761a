// The server in this process with routes of the test's own, for how handlers' answers and failures reach
// the client, and the shut-down procedure's order.
#include "web/server/http_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/thread_name.h"
#include "testing/support/log_capture.h"
#include "testing/support/running_program.h"
#include "testing/support/wait_until.h"
#include "web/server/answers.h"
#include "web/server/main.h"

namespace marovex::web {
namespace {

// Handlers run on the server's request threads while the test body reads the name from its own
// thread, so both sides take this mutex around `seenThread`.
std::mutex seenMutex;
std::string seenThread;

// Each route ends its handler in a different way: a normal answer, the two exception types that
// carry their own status, a plain `std::runtime_error`, and a thrown int that no `catch` of
// `std::exception` would match.
const std::vector<HttpRoute> kTestRoutes = {
    {"GET", "/api/json", [](const httplib::Request& req, httplib::Response& res) {
       {
         std::lock_guard lock(seenMutex);
         seenThread = common::currentThreadName();
       }
       answerJson(res, "{\"page\":\"" + req.get_param_value("page") + "\"}");
     }},
    {"GET", "/api/bad", [](const httplib::Request&, httplib::Response&) { throw BadRequestError("page is missing"); }},
    {"GET", "/api/missing", [](const httplib::Request&, httplib::Response&) { throw NotFoundError("BackTestRun not found"); }},
    {"POST", "/api/broken", [](const httplib::Request&, httplib::Response&) { throw std::runtime_error("disk on fire"); }},
    {"GET", "/api/odd", [](const httplib::Request&, httplib::Response&) { throw 42; }},
};

TEST(HttpServer, TurnsHandlerAnswersAndFailuresIntoStatuses) {
  testing::TemporaryFolder folder;
  // Port 0 lets tests run side by side without agreeing on a number; the real port is known only
  // after `bind`, so the client is built after it.
  HttpServer server({"127.0.0.1", 0, folder.path(), 4}, kTestRoutes);
  server.bind();
  server.start();
  httplib::Client client("127.0.0.1", server.port());
  testing::LogCapture errors(spdlog::level::err, "marovex.web.HttpServer");

  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string contentType;
    std::string body;
  };
  // The texts of the 400 and 404 exceptions reach the client word for word. For the other two
  // failures the client sees one fixed sentence, and the cause, such as "disk on fire", goes to
  // the log alone.
  const std::vector<Case> cases = {
      {"GET", "/api/json?page=2", 200, "application/json", "{\"page\":\"2\"}"},
      {"GET", "/api/bad", 400, "text/plain; charset=utf-8", "page is missing"},
      {"GET", "/api/missing", 404, "text/plain; charset=utf-8", "BackTestRun not found"},
      {"POST", "/api/broken", 500, "text/plain; charset=utf-8", "Internal server error"},
      {"GET", "/api/odd", 500, "text/plain; charset=utf-8", "Internal server error"},
  };
  for (const Case& c : cases) {
    const auto res = c.method == "GET" ? client.Get(c.path.c_str()) : client.Post(c.path.c_str(), "", "text/plain");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.contentType) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
  }
  EXPECT_TRUE(errors.contains("POST /api/broken failed: disk on fire")) << ::testing::PrintToString(errors.lines());
  EXPECT_TRUE(errors.contains("GET /api/odd failed with an unknown failure"));
  // Five requests, two error lines: the 400 and 404 answers must not be logged as errors.
  EXPECT_EQ(errors.lines().size(), 2u);
  {
    std::lock_guard lock(seenMutex);
    EXPECT_TRUE(std::regex_match(seenThread, std::regex("http-\\d+"))) << seenThread;
  }
  EXPECT_TRUE(server.serving());
  server.stop();
  EXPECT_FALSE(server.serving());
}

// A client socket on loopback; closed by the destructor.
struct RawConnection {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  explicit RawConnection(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect does not throw; it is kept in `connected` for the test to assert on.
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd); }
  // MSG_NOSIGNAL keeps a write to a connection the server has already closed from ending the test
  // process with SIGPIPE.
  void send(const std::string& text) const { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
  // True once the server has closed its side.
  bool closedByServer() const {
    // The zero timeout makes this a check, not a wait: nothing to read means still open. `recv`
    // then gives 0 only at the end of the stream, so bytes still waiting to be read, or an error,
    // count as not closed. MSG_PEEK leaves such bytes in place, so the check can be repeated.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  // Initialized before the constructor body runs, although declared last, so the result of the
  // connect is not overwritten.
  bool connected = false;
};

TEST(HttpServer, IdleSilentAndSlowConnectionsHoldNoRequestThread) {
  testing::TemporaryFolder folder;
  HttpServer server({"127.0.0.1", 0, folder.path(), 2}, kTestRoutes);
  server.bind();
  server.start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  // Held by pointer so that growth of the vector moves pointers and not the objects, whose
  // destructor closes the descriptor.
  std::vector<std::unique_ptr<RawConnection>> held;
  // The remainder of `i` by 3 picks the kind: 7 silent connections, 7 stopped in their headers and
  // 6 stopped in their body, against 2 request threads.
  for (int i = 0; i < 20; ++i) {
    held.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(held.back()->connected);
    // Silent ones, ones that stop halfway through their headers, and ones that stop inside their body.
    if (i % 3 == 1) held.back()->send("GET /api/json?page=1 HTTP/1.1\r\n" + host);
    // Announces 10 bytes and sends 3, so the request never becomes whole.
    if (i % 3 == 2) held.back()->send("POST /api/broken HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\nabc");
  }
  // Far more held connections than request threads, and a new client is still answered at once.
  httplib::Client client("127.0.0.1", server.port());
  // Short limits turn a starved request pool into a failed assertion instead of a long hang.
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(2, 0);
  for (int i = 0; i < 5; ++i) {
    const auto res = client.Get("/api/json?page=3");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->body, "{\"page\":\"3\"}");
  }
  // The server lets them go on its own.
  EXPECT_TRUE(testing::waitUntil([&] {
    return std::all_of(held.begin(), held.end(), [](const auto& c) { return c->closedByServer(); });
  }, std::chrono::seconds(30)));
  server.stop();
}

TEST(HttpServer, GzipsOnlyLargeAnswersAndOnlyWhereAsked) {
  // 70 * 1024 is 71680 bytes, just over the 64 KiB (65536) from which answers are gzipped.
  const std::string large = std::string(70 * 1024, 'a');
  // The first handler refers to `large` by reference, so `large` has to outlive every server built
  // from these routes.
  const std::vector<HttpRoute> routes = {
      {"GET", "/large", [&](const httplib::Request&, httplib::Response& res) { answerJson(res, "\"" + large + "\""); }},
      {"GET", "/small", [](const httplib::Request&, httplib::Response& res) { answerJson(res, "{}"); }},
  };
  testing::TemporaryFolder folder;
  for (const bool gzip : {false, true}) {
    HttpServerOptions options{"127.0.0.1", 0, folder.path(), 2};
    // Set explicitly in both rounds, because on loopback an unset option means no compression.
    options.gzipLargeAnswers = gzip;
    HttpServer server(options, routes);
    server.bind();
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    // Keeps the body as it came over the wire, so its size shows whether it was packed.
    client.set_decompress(false);
    struct Case {
      std::string path;
      std::string accept;
      bool gzipped;
    };
    // Only a large answer to a client that accepts gzip is packed; "gzip;q=0" names gzip but
    // refuses it.
    const std::vector<Case> cases = {
        {"/large", "gzip, deflate, br, zstd", gzip},
        {"/large", "identity", false},
        {"/large", "br", false},
        {"/large", "gzip;q=0, br", false},
        {"/small", "gzip, deflate, br, zstd", false},
    };
    for (const Case& c : cases) {
      const auto res = client.Get(c.path.c_str(), {{"Accept-Encoding", c.accept}});
      ASSERT_TRUE(res) << c.path << " " << c.accept;
      EXPECT_EQ(res->get_header_value("Content-Encoding"), c.gzipped ? "gzip" : "") << gzip << " " << c.path << " " << c.accept;
      if (c.gzipped) {
        EXPECT_LT(res->body.size(), large.size() / 10);
      } else {
        // The two quotes around the text make 71682 bytes; "{}" is 2.
        EXPECT_EQ(res->body.size(), c.path == "/large" ? large.size() + 2 : 2u);
      }
    }
    // And the gzipped bytes are the answer.
    httplib::Client unpacking("127.0.0.1", server.port());
    // This client unpacks by itself, so the same comparison holds in the round without gzip.
    const auto unpacked = unpacking.Get("/large", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(unpacked->body, "\"" + large + "\"");
    server.stop();
  }
}

TEST(HttpServer, NamesTheAddressToOpen) {
  testing::TemporaryFolder folder;
  HttpServer server({"127.0.0.1", 0, folder.path(), 2}, kTestRoutes);
  server.bind();
  EXPECT_EQ(server.address(), "http://localhost:" + std::to_string(server.port()));
  // The first server still holds the port, so a second one asking for the same number has to fail
  // in `bind`.
  EXPECT_THROW(HttpServer({"127.0.0.1", server.port(), folder.path(), 2}, kTestRoutes).bind(), ServerStartError);
}

// Records what the shut-down procedure hands the backtest worker.
class RecordingShutdown : public BackTestShutdown {
 public:
  void shutDown(spdlog::logger& log, std::chrono::steady_clock::time_point deadline) noexcept override {
    // Written to the logger handed in, so the line lands among the procedure's own and shows when
    // the worker was called.
    log.info("Cancelling backtest bot_binance_future_BTCUSDT");
    this->deadline = deadline;
    calls++;
  }
  std::chrono::steady_clock::time_point deadline;
  int calls = 0;
};

TEST(Main, ShutsDownInOrderWithinOneBudget) {
  testing::LogCapture lines(spdlog::level::info, "marovex.web.Main");
  RecordingShutdown backTests;
  const auto before = std::chrono::steady_clock::now();
  Main::shutDown(backTests, std::chrono::seconds(7));
  EXPECT_EQ(backTests.calls, 1);
  // The clock is read before and after the call, so the deadline is bracketed however slow the
  // machine is: called at 100.0 s and back at 100.2 s, it must lie between 107.0 and 107.2.
  EXPECT_GE(backTests.deadline, before + std::chrono::seconds(7));
  EXPECT_LE(backTests.deadline, std::chrono::steady_clock::now() + std::chrono::seconds(7));
  // Compares the whole list, so an extra, missing or reordered line fails; the worker's line must
  // fall between the queue message and "Shutdown done".
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{"Shutdown hook called. Exiting...", "Shutting down queue, Dont force close here",
                                                     "Cancelling backtest bot_binance_future_BTCUSDT", "Shutdown done"}));
}

}  // namespace
}  // namespace marovex::web
