/*
 * Fixes the two folder paths from the user's home directory and turns keys into paths below the
 * data folder. The first call that needs either path creates and logs both folders; later calls
 * reuse the stored texts. Keys are checked in pathOf, so writeText expects a path that came from
 * there.
 */
#include "market/source/working_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/logging.h"

namespace marovex::market {

namespace {

namespace fs = std::filesystem;

// A non-empty HOME wins over the password database. If neither gives a folder, the empty result
// puts both folders directly below the root.
std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fixed size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

struct Folders {
  std::string app;
  std::string data;
};

// Logs that the folder exists, or creates it and logs the outcome. A failed creation is only logged.
void prepare(const std::string& folder, const char* existsText, const char* createdText) {
  static const auto logger = common::getLogger("marovex.market.source.WorkingFolder");
  std::error_code error;
  if (fs::exists(folder, error)) {
    logger->info("{} : {}", existsText, folder);
    return;
  }
  const bool created = fs::create_directories(folder, error) && !error;
  logger->info("{} : {}", createdText, created ? "true" : "false");
}

const Folders& folders() {
  // Threads arriving during the first call wait for the initialiser, so no caller gets a path
  // before its creation was tried.
  static const Folders value = [] {
    const std::string home = homeDirectory();
    Folders f{home + "/.velquor/app", home + "/.velquor/data"};
    prepare(f.app, "APP Folder exists", "App folder created");
    prepare(f.data, "Temp Folder exists", "Temp folder created");
    return f;
  }();
  return value;
}

// Compares whole parts between slashes: "a/../b" is refused, "a..b" is not.
bool hasParentStep(std::string_view key) {
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    if (key.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

const std::string& WorkingFolder::APP_FOLDER() { return folders().app; }
const std::string& WorkingFolder::TMP_FOLDER() { return folders().data; }

std::string WorkingFolder::pathOf(std::string_view key) {
  // A NUL would end the path early in system calls, which would then name another file.
  if (key.empty() || key.find('\0') != std::string_view::npos || hasParentStep(key)) {
    throw WorkingFolderError("Invalid working-folder key: " + std::string(key));
  }
  std::string path = TMP_FOLDER();
  path += '/';
  path += key;
  return path;
}

bool WorkingFolder::exist(std::string_view key) {
  std::error_code error;
  return fs::exists(pathOf(key), error);
}

void WorkingFolder::writeText(const std::string& path, std::string_view text) {
  const fs::path file(path);
  fs::create_directories(file.parent_path());
  common::replaceFileAtomically(file, text);
}

}  // namespace marovex::market
