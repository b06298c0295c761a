/*
 * Builds the stores' paths below the application folder, lists their files and turns failures into
 * errors or log text that carry the cause. fileOf() joins an ident to a path only after the guard
 * has accepted it, and listFiles() passes its failures to rethrowAsStoreError().
 */
#include "web/store/store_files.h"

#include <string>

#include "market/source/working_folder.h"
#include "web/store/ident_guard.h"
#include "web/store/store_error.h"

namespace marovex::web::store_files {

namespace fs = std::filesystem;

fs::path folder(std::string_view name) { return fs::path(market::WorkingFolder::APP_FOLDER()) / name; }

fs::path fileOf(std::string_view folderName, std::string_view ident, std::string_view ending) {
  requireSafeIdent(ident);
  std::string name(ident);
  name += ending;
  return folder(folderName) / name;
}

void makeFolderOf(const fs::path& file) { fs::create_directories(file.parent_path()); }

std::optional<std::vector<fs::path>> listFiles(std::string_view folderName, std::string_view ending) {
  const fs::path records = folder(folderName);
  try {
    if (!fs::is_directory(records)) {
      fs::create_directories(market::WorkingFolder::APP_FOLDER());
      // No value means the folder is missing; a folder without matching files gives an empty
      // vector.
      return std::nullopt;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(records)) {
      const std::string name = entry.path().filename().string();
      // The length test must come first, since the unsigned subtraction would wrap for a name
      // shorter than the ending.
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

void rethrowAsStoreError(std::string_view what, const fs::path& path) {
  std::string message(what);
  message += " ";
  message += path.string();
  try {
    // Rethrown only to read its message. Once this inner handler ends, the caller's exception is
    // the current one again, so it is what gets nested below.
    throw;
  } catch (const std::exception& e) {
    message += ": ";
    message += e.what();
  } catch (...) {
  }
  std::throw_with_nested(StoreError(message));
}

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
