#pragma once
// Test support: points HOME at a fresh temporary folder, once per process and before the working folder is
// first used, and removes that folder when the process ends. Header-only; tests call useTemporaryHome()
// from their fixture set-up.

#include <stdlib.h>

#include <filesystem>

#include "testing/support/temporary_folder.h"

namespace marovex::testing {

inline const std::filesystem::path& useTemporaryHome() {
  struct Home {
    TemporaryFolder folder{"marovex-home"};
    Home() { ::setenv("HOME", folder.path().c_str(), 1); }
  };
  static const Home home;
  return home.folder.path();
}

}  // namespace marovex::testing
