#pragma once
// The folder of static files the server hands out (pages, scripts, styles, images). A request path maps
// to the file at the same path below the folder, and only to a regular file that lies inside it after
// every symbolic link is followed: no path leads out of the folder. Immutable; any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace marovex::web {

class PublicFolder {
 public:
  // A folder that does not exist serves nothing.
  explicit PublicFolder(const std::filesystem::path& folder);

  // The file for a decoded request path ("/backtest/create.html"), or none. A path holding a ".." part or
  // a zero byte finds nothing.
  std::optional<std::filesystem::path> find(std::string_view requestPath) const;

  bool exists() const noexcept { return !root_.empty(); }
  const std::filesystem::path& root() const noexcept { return root_; }

 private:
  std::filesystem::path root_;  // canonical; empty when the folder is missing
};

// True when a decoded request path has a ".." part or a zero byte.
bool leavesItsFolder(std::string_view requestPath);

// The content type of a file by its extension; "application/octet-stream" for one we do not know.
std::string_view contentTypeOf(const std::filesystem::path& file);

}  // namespace marovex::web
