#pragma once
// Test support: the real program as a child process, in a working folder of the test's choosing, with
// its standard output and error in files beside that folder. The environment is the test's own without
// HOME and MAROVEX_* settings, plus what the test gives. `waitForAddress` reads the port from the line the
// program prints once it serves. The destructor kills a program still running. Header-only; one thread.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/file_util.h"
#include "testing/support/temporary_folder.h"

extern char** environ;

namespace marovex::testing {

class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& executable, const std::filesystem::path& workFolder,
                 const std::map<std::string, std::string>& environment, const std::string& outputName = "program",
                 std::vector<std::string> arguments = {})
      : stdout_(workFolder.parent_path() / (outputName + ".stdout")),
        stderr_(workFolder.parent_path() / (outputName + ".stderr")) {
    std::filesystem::create_directories(workFolder);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string variable = *entry;
      if (variable.rfind("HOME=", 0) == 0 || variable.rfind("MAROVEX_", 0) == 0) continue;
      variables.push_back(variable);
    }
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = executable.string();
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string folder = workFolder.string();
    const std::string out = stdout_.string();
    const std::string err = stderr_.string();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec. The program dies with the test.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  ~RunningProgram() {
    if (!exitStatus_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // The port the program serves on; throws with its output when it ends or says nothing in time.
  int waitForAddress(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const std::regex address("open http://[^ ]+:([0-9]+) ");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch match;
      const std::string out = output();
      if (std::regex_search(out, match, address)) return std::stoi(match[1].str());
      if (waitForExit(std::chrono::milliseconds(0))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the program serves no address; its output:\n" + output() + "\nits errors:\n" + errors());
  }

  void signal(int number) { ::kill(pid_, number); }
  pid_t pid() const noexcept { return pid_; }

  // The exit code once the program ends within `timeout` (128 + the signal for a killed one), else none.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exitStatus_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exitStatus_;
  }

  std::string output() const { return read(stdout_); }
  std::string errors() const { return read(stderr_); }

 private:
  // Empty until the child has made the file.
  static std::string read(const std::filesystem::path& file) {
    return std::filesystem::exists(file) ? common::readWholeFile(file) : std::string();
  }

  std::filesystem::path stdout_;
  std::filesystem::path stderr_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

}  // namespace marovex::testing
