#pragma once
// For benchmarks of the real program: which executable to start (MAROVEX_BENCH_PROGRAM names another build
// or a wrapper such as a heap profiler; the build's own program otherwise) and its resident set.

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace marovex::bench {

inline std::filesystem::path programUnderTest(const char* built) {
  const char* other = std::getenv("MAROVEX_BENCH_PROGRAM");
  return other != nullptr && *other != '\0' ? std::filesystem::path(other) : std::filesystem::path(built);
}

// The resident set (VmRSS) of a process in MB.
inline double residentMB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  throw std::runtime_error("no resident set for process " + std::to_string(pid));
}

}  // namespace marovex::bench
