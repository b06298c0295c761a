/*
 * Walks a fixed table in order and takes the first entry whose path begins the requested one,
 * after ruling out API paths and clients that do not accept HTML.
 */
#include "web/server/page_routes.h"

#include <array>

namespace marovex::web {

namespace {

struct PageRoute {
  std::string_view path;
  std::string_view file;
};

constexpr std::array<PageRoute, 8> kPageRoutes{{
    {"/backtest/collection", "backtest/collection.html"},
    {"/backtest/create", "backtest/create.html"},
    {"/backtest/run", "backtest/run.html"},
    {"/backtest/detail", "backtest/detail.html"},
    {"/online/create", "online/create.html"},
    {"/online/collection", "online/collection.html"},
    {"/online/detail", "online/detail.html"},
    {"/", "index.html"},
}};

bool wantsPage(std::string_view accept) {
  return accept.empty() || accept.find("text/html") != std::string_view::npos ||
         accept.find("*/*") != std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> pageFor(std::string_view path, std::string_view accept) {
  // Two tests, so that "/apis" does not count as an API path.
  if (path == "/api" || path.starts_with("/api/") || !wantsPage(accept)) return std::nullopt;
  for (const PageRoute& route : kPageRoutes) {
    // No slash need follow: "/backtest/runs" also matches "/backtest/run".
    if (path.starts_with(route.path)) return route.file;
  }
  return std::nullopt;
}

}  // namespace marovex::web
