#pragma once
// The page paths of the web application and the page file each one serves. A GET request that no API
// route and no static file answers gets the page of the first page path its path begins with, when its
// Accept header is absent or empty, or holds "text/html" or "*/*". "/" comes last, so every other such
// path gets the start page. Paths under "/api/" never get a page. Stateless.

#include <optional>
#include <string_view>

namespace marovex::web {

// The page file (relative to the public folder) for a request path and Accept header, or none.
std::optional<std::string_view> pageFor(std::string_view path, std::string_view accept);

}  // namespace marovex::web
