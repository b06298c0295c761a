// The workbench program, started for real in a temporary working folder and HOME and spoken to over HTTP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/file_util.h"
#include "testing/support/workbench_fixture.h"
#include "web/server/api_routes.h"

namespace marovex::web {
namespace {

namespace fs = std::filesystem;
using testing::rawRequest;
using testing::statusOf;
using testing::WorkbenchTest;
const auto writeFile = testing::writeTestFile;

// The length is given because the bytes include NULs: 8 up to the first NUL, 4 more up to the
// carriage return and 4 letters make 16. Without it the string would end after the first 8.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// Starts the real program over a small public folder made anew for each test. Every page and asset
// has a body of its own, so a response body tells which file was served.
class ProgramTest : public WorkbenchTest {
 protected:
  ProgramTest() : WorkbenchTest(MAROVEX_PROGRAM) {}

  void SetUp() override {
    writeFile(publicFolder() / "index.html", "<p>start page</p>");
    writeFile(publicFolder() / "backtest/create.html", "<p>create</p>");
    writeFile(publicFolder() / "backtest/run.html", "<p>run</p>");
    writeFile(publicFolder() / "logo.png", kPng);
    writeFile(publicFolder() / "app.js", "export const a = 1;");
    writeFile(publicFolder() / "style.css", "p { color: red; }");
    writeFile(publicFolder() / "_next/chunk.js", "chunk");
    // Lies outside the public folder, with a link to it inside, so that the tests can look for its
    // text in any answer. No page file for "/online/detail" is written, which the page test relies
    // on.
    writeFile(root_.path() / "secret.txt", "the secret");
    fs::create_symlink(root_.path() / "secret.txt", publicFolder() / "escape.txt");
  }

  // Before anything is logged to a file the folder may not exist, and a directory_iterator over a
  // missing folder throws; the answer is then an empty list.
  std::vector<fs::path> logFiles() const {
    std::vector<fs::path> files;
    if (!fs::exists(work() / "logs")) return files;
    for (const auto& entry : fs::directory_iterator(work() / "logs")) files.push_back(entry.path());
    return files;
  }
};

// Covers the logging set-up from an empty working folder: the template is written, the log file
// gets its name and line layout from it, and a second start keeps the file.
TEST_F(ProgramTest, FirstStartWritesTheTemplateAndLogsThroughIt) {
  const int port = serve();
  EXPECT_EQ(stop(), 0);
  const std::string out = program_->output();
  // rfind with position 0 can match only at the very start, so this asks that the line come before
  // all other output; logging is not configured until the file exists.
  EXPECT_EQ(out.rfind("Creating log-config.xml\n", 0), 0u) << out;
  EXPECT_EQ(common::readWholeFile(work() / "log-config.xml"), common::readWholeFile(MAROVEX_LOG_TEMPLATE));
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "colours written to a file";

  const auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(velquor-app\.\d{4}-\d\d-\d\d\.0\.log)"))) << files[0];
  const std::string log = common::readWholeFile(files[0]);
  // The space after the port ends the number, so port 808 would not pass for 8080. The "[main]"
  // part also checks that the first thread was named before it logged.
  const std::regex started(R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO  \[main\] marovex\.web\.Main: HTTP server started on http://localhost:)" +
                           std::to_string(port) + " ");
  EXPECT_TRUE(std::regex_search(log, started)) << log;
  // Each line reaches each appender once (the working folder's two lines come from the start's look at the
  // stores).
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6) << log;
  // The same layout must reach standard output, where the shut-down's last line also shows that
  // the procedure ran to its end.
  EXPECT_NE(out.find("INFO  [main] marovex.web.Main: Shutdown done\n"), std::string::npos) << out;

  // A second start says nothing about the file and leaves it as it is.
  program_ = start({}, "second");
  program_->waitForAddress();
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(program_->output().find("Creating log-config.xml"), std::string::npos);
  EXPECT_EQ(common::readWholeFile(work() / "log-config.xml"), common::readWholeFile(MAROVEX_LOG_TEMPLATE));
}

// Changes the file name pattern, the line layout and the level in a copy of the template, then
// checks that each change shows in what the program writes and that the edited file is left alone.
TEST_F(ProgramTest, AnEditedConfigurationIsInForce) {
  std::string config = common::readWholeFile(MAROVEX_LOG_TEMPLATE);
  // Replaces the first occurrence only. The assertion makes a changed template fail here, by
  // naming the text that is gone; it leaves just the lambda, so the test itself runs on.
  auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = config.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    config.replace(at, from.size(), to);
  };
  // Index and date change places, so the first file of a day is named like
  // edited-0.2023-11-15.txt.
  replace("logs/velquor-app.%d{yyyy-MM-dd}.%i.log", "logs/edited-%i.%d{yyyy-MM-dd}.txt");
  replace("%d{ISO8601} %-5level [%t] %C{20}: %msg%n%throwable", "EDITED|%level|%c{5}|%msg%n");
  replace("<logger name=\"marovex\" level=\"INFO\"", "<logger name=\"marovex\" level=\"WARN\"");
  writeFile(work() / "log-config.xml", config);

  // Away from loopback the program warns, and takes any Host.
  const int port = serve({{"MAROVEX_HOST", "0.0.0.0"}});
  httplib::Client client("127.0.0.1", port);
  // A Host that names another machine gets 403 while the program listens on loopback; here it must
  // be served.
  const auto page = client.Get("/", {{"Host", "workbench.example:" + std::to_string(port)}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(stop(), 0);

  EXPECT_EQ(common::readWholeFile(work() / "log-config.xml"), config);
  EXPECT_EQ(program_->output().find("Creating log-config.xml"), std::string::npos);
  const auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(edited-0\.\d{4}-\d\d-\d\d\.txt)"))) << files[0];
  // Compares the whole file: with the level at WARN the start and shut-down lines, which are INFO,
  // must be absent, and the loopback warning is the single line left. The %c{5} turns
  // marovex.web.Main into m.w.Main.
  EXPECT_EQ(common::readWholeFile(files[0]),
            "EDITED|WARN|m.w.Main|Listening on 0.0.0.0, which is not a loopback address: other machines on the network "
            "can reach the workbench\n");
  EXPECT_EQ(program_->output().find("INFO"), std::string::npos) << program_->output();
}

// Checks the choice of a page from the path prefix and the Accept header, with the body telling
// which page was chosen.
TEST_F(ProgramTest, ServesPagesByAcceptAndPathPrefix) {
  const int port = serve();
  httplib::Client client("127.0.0.1", port);
  struct Case {
    std::string path;
    std::optional<std::string> accept;
    int status;
    std::string body;
  };
  const std::string html = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
  // Prefixes match by characters, not by path segments: "/backtest/runs/and/more" begins with
  // "/backtest/run" and gets that page. An unknown path gets the start page only if HTML is
  // accepted, and API paths never do. A known page whose file is missing is a 404, not the start
  // page.
  const std::vector<Case> cases = {
      {"/", html, 200, "<p>start page</p>"},
      {"/backtest/create", html, 200, "<p>create</p>"},
      {"/backtest/create", std::nullopt, 200, "<p>create</p>"},
      {"/backtest/create", "", 200, "<p>create</p>"},
      {"/backtest/run?ident=a%2Bb&x=1", "*/*", 200, "<p>run</p>"},
      {"/backtest/runs/and/more", "text/html", 200, "<p>run</p>"},
      {"/no/such/page", html, 200, "<p>start page</p>"},
      {"/backtest/create", "application/json", 404, "Not found"},
      {"/no/such/page", "application/json", 404, "Not found"},
      {"/api/nothing", html, 404, "Not found"},
      {"/online/detail?ident=x", html, 404, "Not found"},  // the page file is missing
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (c.accept) headers.emplace("Accept", *c.accept);
    const auto res = client.Get(c.path.c_str(), headers);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path << " " << c.accept.value_or("(none)");
    EXPECT_EQ(res->body, c.body) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << c.path;
    }
  }
  EXPECT_EQ(stop(), 0);
}

// Checks the files served by path and their types, then the ways a path might lead out of the
// public folder.
TEST_F(ProgramTest, ServesStaticFilesWithTheirTypesAndNothingOutsideTheFolder) {
  const int port = serve();
  httplib::Client client("127.0.0.1", port);
  struct File {
    std::string path;
    std::string type;
    std::string body;
  };
  for (const File& f : std::vector<File>{{"/logo.png", "image/png", kPng},
                                         {"/app.js", "text/javascript; charset=utf-8", "export const a = 1;"},
                                         {"/style.css", "text/css; charset=utf-8", "p { color: red; }"},
                                         {"/_next/chunk.js", "text/javascript; charset=utf-8", "chunk"},
                                         {"/backtest/create.html", "text/html; charset=utf-8", "<p>create</p>"}}) {
    // With this Accept header no page can stand in for a file, so a 200 must come from the static
    // file itself.
    const auto res = client.Get(f.path.c_str(), {{"Accept", "application/json"}});
    ASSERT_TRUE(res) << f.path;
    EXPECT_EQ(res->status, 200) << f.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), f.type) << f.path;
    EXPECT_EQ(res->body, f.body) << f.path;
  }
  // HEAD answers as GET does but without the bytes.
  const auto head = client.Head("/logo.png");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());

  struct Escape {
    std::string target;
    std::string accept;
    int status;
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Dot segments, plain or percent-encoded, and an encoded NUL are refused with 400. The link is
  // not followed: asked for as JSON it is a 404, and asked for as HTML the path falls through to
  // the start page, hence the 200 whose body must still lack the secret.
  for (const Escape& e : std::vector<Escape>{{"/../secret.txt", "*/*", 400},
                                             {"/%2e%2e/secret.txt", "*/*", 400},
                                             {"/backtest/%2E%2E/%2e%2e/secret.txt", "text/html", 400},
                                             {"/backtest/..%2f..%2fsecret.txt", "*/*", 400},
                                             {"/logo.png%00.html", "*/*", 400},
                                             {"/escape.txt", "application/json", 404},
                                             {"/escape.txt", "text/html", 200}}) {
    // Written out by hand so that the dots and percent escapes reach the server exactly as given,
    // and closed after one answer.
    const std::string response =
        rawRequest(port, "GET " + e.target + " HTTP/1.1\r\n" + host + "Accept: " + e.accept + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(response), e.status) << e.target << "\n" << response;
    EXPECT_EQ(response.find("the secret"), std::string::npos) << e.target;
  }
  EXPECT_EQ(stop(), 0);
}

// Checks the rules on Origin, Sec-Fetch-Site and Host, first with plain requests and then with
// pre-flights.
TEST_F(ProgramTest, LetsOnlyItsOwnOriginsAndHostNamesAct) {
  const int port = serve();
  const std::string p = std::to_string(port);
  // A valid port that is not the server's: the next one up, or 1 when the server has 65535, as
  // 65536 is no port.
  const std::string other = std::to_string(port == 65535 ? 1 : port + 1);
  httplib::Client client("127.0.0.1", port);
  struct Case {
    std::string method;
    std::string path;
    httplib::Headers headers;
    int status;
    std::string allowOrigin;  // empty: none
  };
  // A POST that passes the guard gets 400, because its body "{}" is no valid submission; 403 means
  // the guard refused it. A foreign Origin may still GET but gets no allow header. Scheme and port
  // count as part of an origin, so https or the next port is foreign. A cross-site mark outweighs
  // an own Origin, though the allow header is still sent. The rebound case has Host and Origin
  // agreeing with each other, which does not help, since the Host must be one of the server's own
  // names.
  const std::vector<Case> cases = {
      {"GET", "/api/backtest?page=1&pageSize=10", {{"Origin", "http://localhost:" + p}}, 200, "http://localhost:" + p},
      {"GET", "/api/backtest?page=1&pageSize=10", {{"Origin", "http://127.0.0.1:" + p}}, 200, "http://127.0.0.1:" + p},
      {"GET", "/api/backtest?page=1&pageSize=10", {{"Origin", "http://[::1]:" + p}}, 200, "http://[::1]:" + p},
      {"GET", "/api/backtest?page=1&pageSize=10", {{"Origin", "http://evil.example"}}, 200, ""},
      {"GET", "/api/backtest?page=1&pageSize=10", {{"Origin", "http://localhost:" + other}}, 200, ""},
      {"GET", "/api/backtest?page=1&pageSize=10", {}, 200, ""},
      {"GET", "/", {{"Origin", "https://localhost:" + p}}, 200, ""},
      {"POST", "/api/backtest", {{"Origin", "http://evil.example"}}, 403, ""},
      {"POST", "/api/online", {{"Origin", "null"}}, 403, ""},
      {"POST", "/api/online", {{"Origin", "http://localhost:" + other}}, 403, ""},
      {"POST", "/api/backtest", {{"Origin", "http://localhost:" + p}}, 400, "http://localhost:" + p},
      {"POST", "/api/backtest", {}, 400, ""},
      {"POST", "/api/backtest", {{"Sec-Fetch-Site", "cross-site"}}, 403, ""},
      {"POST", "/api/online", {{"Sec-Fetch-Site", "same-site"}}, 403, ""},
      {"POST", "/api/online", {{"Sec-Fetch-Site", "Cross-Site"}}, 403, ""},
      {"POST", "/api/backtest", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://localhost:" + p}}, 403,
       "http://localhost:" + p},
      {"POST", "/api/backtest", {{"Sec-Fetch-Site", "same-origin"}}, 400, ""},
      {"POST", "/api/backtest", {{"Sec-Fetch-Site", "none"}}, 400, ""},
      {"GET", "/api/backtest?page=1&pageSize=10", {{"Sec-Fetch-Site", "cross-site"}}, 200, ""},
      {"GET", "/", {{"Host", "evil.example:" + p}}, 403, ""},
      {"GET", "/", {{"Host", "evil.example"}}, 403, ""},
      {"GET", "/", {{"Host", "127.0.0.1:" + other}}, 403, ""},
      {"POST", "/api/backtest", {{"Host", "rebound.example:" + p}, {"Origin", "http://rebound.example:" + p}}, 403, ""},
      {"GET", "/", {{"Host", "localhost:" + p}}, 200, ""},
      {"GET", "/", {{"Host", "LOCALHOST:" + p}}, 200, ""},
      {"GET", "/", {{"Host", "[::1]:" + p}}, 200, ""},
  };
  for (const Case& c : cases) {
    // The table holds GET and POST only, so whatever is not GET is posted.
    const auto res = c.method == "GET" ? client.Get(c.path.c_str(), c.headers)
                                       : client.Post(c.path.c_str(), c.headers, "{}", "application/json");
    ASSERT_TRUE(res) << c.method << " " << c.path;
    const std::string label = c.method + " " + c.path + " " + (c.headers.empty() ? "" : c.headers.begin()->second);
    EXPECT_EQ(res->status, c.status) << label;
    // A missing header reads as an empty string, so an empty allowOrigin asks that the header be
    // absent.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), c.allowOrigin) << label;
    // Expected on refusals too: the answer depends on the Origin, and a cache must not hand one
    // origin's answer to another.
    EXPECT_EQ(res->get_header_value("Vary"), "Origin") << label;
  }

  // Pre-flights: the asked-for method and headers go back to an own origin only.
  for (const std::string& origin : {"http://localhost:" + p, std::string("http://evil.example")}) {
    const bool own = origin != "http://evil.example";
    // The foreign origin also gets 200; what stops a browser there is the absence of the allow
    // headers, not the status.
    const auto res = client.Options("/api/backtest", {{"Origin", origin},
                                                      {"Access-Control-Request-Method", "POST"},
                                                      {"Access-Control-Request-Headers", "content-type"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(res->body.empty());
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), own ? origin : "") << origin;
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), own ? "POST" : "") << origin;
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), own ? "content-type" : "") << origin;
  }
  // A request without a Host header cannot name the machine.
  EXPECT_EQ(statusOf(rawRequest(port, "GET / HTTP/1.0\r\n\r\n")), 403);
  EXPECT_EQ(stop(), 0);
}

// Checks the limit at its exact edge and one byte past it, then a body that announces no length.
TEST_F(ProgramTest, RefusesBodiesOverTenMebibytes) {
  const int port = serve();
  httplib::Client client("127.0.0.1", port);
  // 10,485,760 bytes, the largest body still accepted.
  const size_t limit = 10 * 1024 * 1024;
  const auto atLimit = client.Post("/api/backtest", std::string(limit, 'x'), "text/plain");
  ASSERT_TRUE(atLimit);
  // The 400 comes from the handler, which looked for its form field, so the body got past the size
  // check.
  EXPECT_EQ(atLimit->status, 400);
  EXPECT_EQ(atLimit->body, "The form field backTestRequest is missing");
  const auto over = client.Post("/api/backtest", std::string(limit + 1, 'x'), "text/plain");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->body, "Request body too large (at most 10 MiB)");
  // A chunked body carries no Content-Length to hold against the limit, so it is refused with 411
  // even though it is only five bytes long.
  const std::string chunked = rawRequest(port, "POST /api/online HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                                   "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(statusOf(chunked), 411) << chunked;
  // The server goes on serving.
  const auto after = client.Get("/");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(stop(), 0);
}

// Each way of failing must end the program with code 1 and leave a message that names the cause.
TEST_F(ProgramTest, CannotStartSaysWhy) {
  // A port another program holds.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the system pick a free one at bind; getsockname then reads
  // back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The socket listens and stays open through all the cases, so the port is really taken when the
  // program tries it.
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  // The port is stored in network byte order and must be converted before it is printed.
  const std::string taken = std::to_string(ntohs(address.sin_port));

  struct Case {
    std::map<std::string, std::string> environment;
    std::string logConfig;  // written first when not empty
    std::string message;
    // A failure while logging is being set up can only go to standard error. Later ones are
    // logged, and the log also shows on standard output.
    bool onStandardError;
  };
  // The port cases cover a port in use, a number with a letter after it and the first value past
  // the range. The last case has a configuration that cannot be applied, so it fails before the
  // settings are read.
  const std::vector<Case> cases = {
      {{{"MAROVEX_PORT", taken}}, "", "Cannot listen on 127.0.0.1:" + taken + ": port " + taken + " is already in use", false},
      {{{"MAROVEX_PORT", "80a"}}, "", "MAROVEX_PORT must be a port number from 0 to 65535, not \"80a\"", false},
      {{{"MAROVEX_PORT", "65536"}}, "", "MAROVEX_PORT must be a port number from 0 to 65535", false},
      {{}, "<configuration><root level=\"chatty\"/></configuration>", "log-config.xml: line 1: unknown level \"chatty\"", true},
  };
  int run = 0;
  for (const Case& c : cases) {
    // Removes what the previous case left, be it a written template or a broken file, so that each
    // case starts from its own configuration.
    fs::remove(work() / "log-config.xml");
    if (!c.logConfig.empty()) writeFile(work() / "log-config.xml", c.logConfig);
    // The counter gives each run its own output name, so one case cannot pass on the message of
    // another.
    auto program = start(c.environment, "failing-" + std::to_string(run++));
    const auto code = program->waitForExit(std::chrono::seconds(15));
    ASSERT_TRUE(code.has_value()) << c.message;
    EXPECT_EQ(*code, 1) << c.message;
    const std::string said = c.onStandardError ? program->errors() : program->output();
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
  }
  ::close(holder);
}

// Both stop signals must lead through the same procedure to exit code 0.
TEST_F(ProgramTest, StopSignalsRunTheShutdownAndEndTheProgram) {
  for (const int signal : {SIGTERM, SIGINT}) {
    program_ = start({}, "signal-" + std::to_string(signal));
    // The signal is sent only once the program serves, so it meets a running server and not a
    // start half done.
    program_->waitForAddress();
    const auto sent = std::chrono::steady_clock::now();
    program_->signal(signal);
    const auto code = program_->waitForExit(std::chrono::seconds(15));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << signal;
    // With no jobs to wait for, the end must come before the ten seconds the backtest half may
    // take would be used up.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10)) << signal;
    const std::string out = program_->output();
    // A dot does not match a line break, so the three messages must stand on consecutive lines in
    // this order, the last of them ending the output.
    const std::regex closing("Main: Shutdown hook called\\. Exiting\\.\\.\\.\n.*Main: Shutting down queue, Dont force close here\n.*Main: Shutdown done\n$");
    EXPECT_TRUE(std::regex_search(out, closing)) << out;
  }
}

// Runs a copy of the program from another folder to show that its pages are looked up next to the
// executable, not in the working folder.
TEST_F(ProgramTest, ServesThePublicFolderBesideTheExecutable) {
  const fs::path bin = root_.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(MAROVEX_PROGRAM, bin / "marovex");
  fs::permissions(bin / "marovex", fs::perms::owner_all);
  writeFile(bin / "public/index.html", "<p>beside</p>");
  // An empty MAROVEX_PUBLIC_DIR counts as not set, so the default folder applies. The body
  // "beside" tells it from the fixture's public folder, whose start page reads differently.
  program_ = start({{"MAROVEX_PUBLIC_DIR", ""}}, "beside", bin / "marovex");
  httplib::Client client("127.0.0.1", program_->waitForAddress());
  const auto res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "<p>beside</p>");
  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace marovex::web
