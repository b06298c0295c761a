#pragma once
// Test support: a fresh folder under the system's temporary folder, unique to this process and call, removed
// with everything in it when the object goes. Header-only, no dependencies.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace marovex::testing {

class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix = "marovex-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace marovex::testing
