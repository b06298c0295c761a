/*
 * Maps request paths to regular files below one folder and names their content types by extension.
 * The constructor resolves the folder once into its canonical form, and every lookup compares
 * against that form. A lookup first refuses bad paths by their text alone, then lets the file
 * system resolve links and checks the result again.
 */
#include "web/server/public_folder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <system_error>

namespace marovex::web {

namespace {

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<ContentType, 22> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".xml", "application/xml"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
}};

}  // namespace

// Looks at whole parts between slashes, so "/a/../b" is refused while "a..b" passes. The loop runs
// while start <= size because the last part may be empty, as in "a/"; substr at exactly the size
// is still allowed.
bool leavesItsFolder(std::string_view requestPath) {
  if (requestPath.find('\0') != std::string_view::npos) return true;
  size_t start = 0;
  while (start <= requestPath.size()) {
    size_t end = requestPath.find('/', start);
    if (end == std::string_view::npos) end = requestPath.size();
    if (requestPath.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

PublicFolder::PublicFolder(const std::filesystem::path& folder) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(folder, error);
  // On failure root_ stays empty, which is what makes find and exists answer that there is no
  // folder.
  if (!error && std::filesystem::is_directory(canonical, error)) root_ = std::move(canonical);
}

std::optional<std::filesystem::path> PublicFolder::find(std::string_view requestPath) const {
  if (root_.empty() || leavesItsFolder(requestPath)) return std::nullopt;
  while (!requestPath.empty() && requestPath.front() == '/') requestPath.remove_prefix(1);
  // The leading slashes had to go because joining an absolute path with operator/ would replace
  // the root. A path of slashes alone names the folder itself and finds nothing.
  if (requestPath.empty()) return std::nullopt;
  std::error_code error;
  const auto file = std::filesystem::canonical(root_ / std::filesystem::path(requestPath), error);
  if (error) return std::nullopt;
  // Inside the root after every link is followed.
  const auto relative = file.lexically_relative(root_);
  // Compares whole path parts, not characters: with the root /srv/public, the file
  // /srv/public-old/a.js gives "../public-old/a.js" and is refused, though its text starts with
  // the root's. The empty test must come before begin() is read.
  if (relative.empty() || *relative.begin() == ".." || relative.is_absolute()) return std::nullopt;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  return file;
}

std::string_view contentTypeOf(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  // The table is in lower case, so "A.HTML" matches ".html". The cast to unsigned char matters
  // because tolower is undefined for negative values.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto it = std::find_if(kContentTypes.begin(), kContentTypes.end(),
                               [&](const ContentType& t) { return t.extension == extension; });
  return it == kContentTypes.end() ? std::string_view("application/octet-stream") : it->type;
}

}  // namespace marovex::web
