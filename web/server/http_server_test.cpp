// The server in this process with routes of the test's own, for how handlers' answers and failures reach
// the client, and the shut-down procedure's order.
#include "web/server/http_server.h"

#include <chrono>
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
#include "web/server/answers.h"
#include "web/server/main.h"

namespace marovex::web {
namespace {

// The handler runs on a server thread and the test reads on its own, so both sides take this
// mutex.
std::mutex seenMutex;
std::string seenThread;

// One route per outcome: an answer, the two request failures, a std::exception and a thrown int,
// which a catch of std::exception does not see.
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

// The table pairs each route with what the client should get. The messages of BadRequestError and
// NotFoundError reach the client; the text "disk on fire" must not, it goes to the log only.
TEST(HttpServer, TurnsHandlerAnswersAndFailuresIntoStatuses) {
  testing::TemporaryFolder folder;
  // Port 0 takes a free port, so the number is known only after `bind`.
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
  // The 400 and 404 answers add no error line, so five requests leave exactly two.
  EXPECT_EQ(errors.lines().size(), 2u);
  {
    std::lock_guard lock(seenMutex);
    // Which pool thread ran the handler is open, so any number will do.
    EXPECT_TRUE(std::regex_match(seenThread, std::regex("http-\\d+"))) << seenThread;
  }
  EXPECT_TRUE(server.serving());
  server.stop();
  EXPECT_FALSE(server.serving());
}

TEST(HttpServer, NamesTheAddressToOpen) {
  testing::TemporaryFolder folder;
  HttpServer server({"127.0.0.1", 0, folder.path(), 2}, kTestRoutes);
  server.bind();
  EXPECT_EQ(server.address(), "http://localhost:" + std::to_string(server.port()));
  // The first server still holds its port here, so binding a second one to it must fail.
  EXPECT_THROW(HttpServer({"127.0.0.1", server.port(), folder.path(), 2}, kTestRoutes).bind(), ServerStartError);
}

// Records what the shut-down procedure hands the backtest worker.
class RecordingShutdown : public BackTestShutdown {
 public:
  // Logs through the logger it is given, so that the place of its line among the procedure's own
  // can be checked.
  void shutDown(spdlog::logger& log, std::chrono::steady_clock::time_point deadline) noexcept override {
    log.info("Cancelling backtest bot_binance_future_BTCUSDT");
    // The parameter hides the field of the same name, hence `this->`.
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
  // The procedure reads the clock between the test's two readings, so its deadline must lie
  // between the earlier reading plus 7 s and the later one plus 7 s; an exact value cannot be
  // known.
  EXPECT_GE(backTests.deadline, before + std::chrono::seconds(7));
  EXPECT_LE(backTests.deadline, std::chrono::steady_clock::now() + std::chrono::seconds(7));
  // Comparing the whole list checks the order and that nothing else was logged. No `endLiveRuns`
  // is passed, so the worker's line is followed directly by the last one.
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{"Shutdown hook called. Exiting...", "Shutting down queue, Dont force close here",
                                                     "Cancelling backtest bot_binance_future_BTCUSDT", "Shutdown done"}));
}

}  // namespace
}  // namespace marovex::web
