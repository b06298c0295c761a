#pragma once
// Test support: points HOME at a fresh temporary folder, once per process and before the working folder is
// first used, and removes that folder when the process ends. Header-only; tests call useTemporaryHome()
// from their fixture set-up.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace marovex::testing {

inline const std::filesystem::path& useTemporaryHome() {
  struct Home {
    std::filesystem::path path;
    Home() {
      std::string pattern = (std::filesystem::temp_directory_path() / "marovex-home-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary HOME");
      path = pattern;
      ::setenv("HOME", path.c_str(), 1);
    }
    ~Home() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Home home;
  return home.path;
}

}  // namespace marovex::testing
