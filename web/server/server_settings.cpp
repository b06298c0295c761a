/*
 * Reads the listen address and public folder from the environment, with a default for each, and
 * refuses a bad port before anything uses it.
 */
#include "web/server/server_settings.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "common/settings.h"

namespace marovex::web {

ServerSettings ServerSettings::fromEnvironment() {
  ServerSettings settings;
  settings.host = common::textSetting("MAROVEX_HOST", "127.0.0.1");
  const std::string port = common::textSetting("MAROVEX_PORT", "8080");
  // The length and digit tests run before std::stoi, so signs and blanks are refused and the
  // number cannot overflow: "99999" is parsed and then refused as too large.
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(port) > 65535) {
    throw std::invalid_argument("MAROVEX_PORT must be a port number from 0 to 65535, not \"" + port + "\"");
  }
  settings.port = std::stoi(port);
  const std::string folder = common::textSetting("MAROVEX_PUBLIC_DIR", "");
  settings.publicFolder = folder.empty() ? executableFolder() / "public" : std::filesystem::path(folder);
  return settings;
}

std::filesystem::path executableFolder() {
  std::error_code error;
  // On Linux this link points at the running program; if it cannot be read, the current folder
  // stands in.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : executable.parent_path();
}

}  // namespace marovex::web
