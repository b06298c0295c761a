#pragma once
// Where the stores keep their files below the application folder, and the few file steps both stores share.
// Every path is built from an ident that passed the ident guard. Thread-safe.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::web::store_files {

// The application folder's sub-folder of that name ("backtest", "backtestrun", "backtestresult", "online").
std::filesystem::path folder(std::string_view name);

// The text of an ident that may be absent; absent reads as "", which the ident guard refuses.
inline const std::string& identText(const std::optional<std::string>& ident) {
  static const std::string none;
  return ident ? *ident : none;
}

// folder(name) / (ident + ending); throws std::invalid_argument for an unsafe ident.
std::filesystem::path fileOf(std::string_view folderName, std::string_view ident, std::string_view ending);

// Creates the file's folder (and the application folder) when missing.
void makeFolderOf(const std::filesystem::path& file);

// The regular files directly in the sub-folder whose names end in `ending` (case-sensitive), in the order
// the folder lists them. When the sub-folder is missing: none, and the application folder is made (but not
// the sub-folder). Failures are StoreError.
std::optional<std::vector<std::filesystem::path>> listFiles(std::string_view folderName, std::string_view ending);

// Removes the temporary files ("<file>.<pid>-<n>.tmp") that replacements cut short by a crash left in the
// stores' folders, those of processes that no longer run. Answers how many it removed; a folder that
// cannot be listed is StoreError.
size_t removeLeftTemporaries();

// Throws StoreError "<what> <path>: <cause>" with the exception in flight nested; call from a catch block.
[[noreturn]] void rethrowAsStoreError(std::string_view what, const std::filesystem::path& path);

// A log line followed by the failure it carries, each nested cause on a line of its own.
std::string lineWithFailure(std::string_view line, const std::exception& failure);

}  // namespace marovex::web::store_files
