#pragma once
// Test support: the real workbench program in a temporary working folder, its HOME the test process's own
// temporary HOME (so the test can lay out and read back stored files with the stores), on a free port, and
// spoken to over HTTP. Header-only; for GoogleTest fixtures that name the program's path.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testing/support/running_program.h"
#include "testing/support/temporary_folder.h"
#include "testing/support/temporary_home.h"

namespace marovex::testing {

inline void writeTestFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A raw request on loopback, for what a client library would tidy up first; answers the whole response.
inline std::string rawRequest(int port, const std::string& request) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(sock);
    return {};
  }
  ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(sock, buffer, sizeof buffer, 0)) > 0) response.append(buffer, static_cast<size_t>(n));
  ::close(sock);
  return response;
}

inline int statusOf(const std::string& response) {
  return response.size() > 12 && response.rfind("HTTP/1.", 0) == 0 ? std::stoi(response.substr(9, 3)) : -1;
}

class WorkbenchTest : public ::testing::Test {
 protected:
  // Points this process's HOME at its temporary one first, before any store is used.
  explicit WorkbenchTest(std::filesystem::path program) : program_path_(std::move(program)) {
    useTemporaryHome();
    std::filesystem::create_directories(work());
  }

  std::filesystem::path publicFolder() const { return root_.path() / "public"; }
  std::filesystem::path work() const { return root_.path() / "work"; }
  static const std::filesystem::path& home() { return useTemporaryHome(); }

  // Starts the program; `environment` adds settings (an empty value unsets one of the defaults).
  std::unique_ptr<RunningProgram> start(std::map<std::string, std::string> environment = {},
                                        const std::string& name = "program", std::filesystem::path executable = {}) {
    environment.emplace("HOME", home().string());
    environment.emplace("MAROVEX_PORT", "0");
    environment.emplace("MAROVEX_PUBLIC_DIR", publicFolder().string());
    for (auto it = environment.begin(); it != environment.end();) {
      it = it->second.empty() ? environment.erase(it) : std::next(it);
    }
    return std::make_unique<RunningProgram>(executable.empty() ? program_path_ : executable, work(), environment, name);
  }

  // Starts the program and waits until it serves; answers its port.
  int serve(std::map<std::string, std::string> environment = {}) {
    program_ = start(std::move(environment));
    port_ = program_->waitForAddress();
    return port_;
  }

  // Stops the served program with SIGTERM and answers its exit code.
  int stop(std::chrono::seconds within = std::chrono::seconds(15)) {
    program_->signal(SIGTERM);
    const auto code = program_->waitForExit(within);
    EXPECT_TRUE(code.has_value()) << "the program did not end";
    return code.value_or(-1);
  }

  TemporaryFolder root_{"marovex-program"};
  std::unique_ptr<RunningProgram> program_;
  int port_ = -1;

 private:
  std::filesystem::path program_path_;
};

}  // namespace marovex::testing
