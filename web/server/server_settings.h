#pragma once
// Where the server listens and what it serves, from the environment: MAROVEX_HOST (default 127.0.0.1),
// MAROVEX_PORT (default 8080; 0 takes a free port) and MAROVEX_PUBLIC_DIR (default the folder "public"
// beside the executable).

#include <filesystem>
#include <string>

namespace marovex::web {

struct ServerSettings {
  std::string host;
  int port = 8080;
  std::filesystem::path publicFolder;

  // Throws std::invalid_argument naming MAROVEX_PORT when it is no number from 0 to 65535.
  static ServerSettings fromEnvironment();
};

// The folder of the running executable.
std::filesystem::path executableFolder();

}  // namespace marovex::web
