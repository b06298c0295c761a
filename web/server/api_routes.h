#pragma once
// The JSON API's routes: method, path, the handler's name and the handler, in the order the server
// registers them. A handler reads its request, calls a store or a worker and answers through the helpers
// of answers.h; it keeps no state of its own.

#include <array>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "web/server/api_services.h"
#include "web/server/http_server.h"

namespace marovex::web {

using ApiHandler = void (*)(const ApiServices& services, const httplib::Request& req, httplib::Response& res);

struct ApiRoute {
  std::string_view method;  // "GET" or "POST"
  std::string_view path;    // exact, below "/api"
  std::string_view handlerName;
  ApiHandler handler;
};

extern const std::array<ApiRoute, 9> kApiRoutes;

// The API routes bound to `services`, which must outlive the server they are given to.
std::vector<HttpRoute> apiRoutes(const ApiServices& services);

}  // namespace marovex::web
