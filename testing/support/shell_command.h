#pragma once
// Test support: runs a command line through /bin/sh and keeps what it printed on standard output, so tests
// can check files with the system's own tools (bzip2, md5sum). Header-only, no dependencies.

#include <stdio.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string>

namespace marovex::testing {

struct CommandOutput {
  int exitCode = -1;
  std::string out;
};

inline CommandOutput runShell(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  CommandOutput result;
  char buffer[65536];
  size_t n = 0;
  while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A path as one word for /bin/sh.
inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace marovex::testing
