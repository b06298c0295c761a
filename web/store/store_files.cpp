/*
 * Finds, lists and cleans up the store's files under the application folder, and turns failures
 * into StoreErrors that name the path. Listing and cleaning do their file work inside a catch-all
 * that hands over to rethrowAsStoreError, which picks up the exception being handled.
 * lineWithFailure turns such a nested failure into text.
 */
#include "web/store/store_files.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "market/source/working_folder.h"
#include "web/store/ident_guard.h"
#include "web/store/store_error.h"

namespace marovex::web::store_files {

namespace fs = std::filesystem;

// The name must be relative, as joining an absolute path would replace the application folder.
fs::path folder(std::string_view name) { return fs::path(market::WorkingFolder::APP_FOLDER()) / name; }

fs::path fileOf(std::string_view folderName, std::string_view ident, std::string_view ending) {
  // Checked before any path is built, because the ident becomes part of a file name.
  requireSafeIdent(ident);
  std::string name(ident);
  name += ending;
  return folder(folderName) / name;
}

void makeFolderOf(const fs::path& file) { fs::create_directories(file.parent_path()); }

// No folder gives nullopt, while a folder without matches gives an empty list. The files come in
// the directory's own order, which is unspecified.
std::optional<std::vector<fs::path>> listFiles(std::string_view folderName, std::string_view ending) {
  const fs::path records = folder(folderName);
  try {
    if (!fs::is_directory(records)) {
      // Makes only the application folder, so the answer stays nullopt until something creates the
      // records folder.
      fs::create_directories(market::WorkingFolder::APP_FOLDER());
      return std::nullopt;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(records)) {
      const std::string name = entry.path().filename().string();
      // The length test comes first, or the subtraction would wrap for names shorter than the
      // ending.
      if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0 &&
          entry.is_regular_file()) {
        files.push_back(entry.path());
      }
    }
    return files;
  } catch (...) {
    rethrowAsStoreError("Cannot list", records);
  }
}

namespace {

// The process id of a temporary file's name "<file>.<pid>-<n>.tmp", or none for any other name.
std::optional<pid_t> temporaryOwner(std::string_view name) {
  constexpr std::string_view ending = ".tmp";
  if (!name.ends_with(ending)) return std::nullopt;
  name.remove_suffix(ending.size());
  // Takes the last dot, as the file's own name may hold dots: "a.bt.123-4.tmp" has the tag "123-4"
  // and the process id 123.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view tag = name.substr(dot + 1);
  const size_t dash = tag.find('-');
  const auto digits = [](std::string_view text) {
    // Ten digits at most, so std::stoll cannot overflow.
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dash == std::string_view::npos || !digits(tag.substr(0, dash)) || !digits(tag.substr(dash + 1))) return std::nullopt;
  const long long pid = std::stoll(std::string(tag.substr(0, dash)));
  // Zero must not reach kill(), where it means the caller's whole process group.
  if (pid <= 0 || pid > INT32_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Signal 0 sends nothing and only checks; EPERM means the process exists but belongs to someone
// else.
bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

size_t removeLeftTemporaries() {
  size_t removed = 0;
  for (const std::string_view name : {"backtest", "backtestrun", "backtestresult", "online"}) {
    const fs::path records = folder(name);
    try {
      if (!fs::is_directory(records)) continue;
      for (const auto& entry : fs::directory_iterator(records)) {
        const std::optional<pid_t> owner = temporaryOwner(entry.path().filename().string());
        // A running writer's file is still on its way to its rename.
        if (!owner || running(*owner) || !entry.is_regular_file()) continue;
        // A file that cannot be removed is passed over and not counted, and the cleaning goes on.
        std::error_code ignored;
        if (fs::remove(entry.path(), ignored)) ++removed;
      }
    } catch (...) {
      rethrowAsStoreError("Cannot clean", records);
    }
  }
  return removed;
}

// Call it only inside a catch block: the bare throw below ends the program when no exception is
// being handled.
void rethrowAsStoreError(std::string_view what, const fs::path& path) {
  std::string message(what);
  message += " ";
  message += path.string();
  try {
    throw;
  } catch (const std::exception& e) {
    message += ": ";
    message += e.what();
  } catch (...) {
  }
  // The inner handler has ended, so the caller's exception is the current one again and gets
  // nested.
  std::throw_with_nested(StoreError(message));
}

// Adds one level of cause at most; a failure with nothing nested gives just the line and its
// message.
std::string lineWithFailure(std::string_view line, const std::exception& failure) {
  std::string text(line);
  text += "\n";
  text += failure.what();
  try {
    std::rethrow_if_nested(failure);
  } catch (const std::exception& cause) {
    text += "\ncaused by: ";
    text += cause.what();
  } catch (...) {
  }
  return text;
}

}  // namespace marovex::web::store_files
