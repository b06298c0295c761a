#pragma once
// The JSON API's routes: method, path, the handler's name and the handler, in the order the server
// registers them. The server answers each route with its handler; a handler answers through the helpers
// of answers.h. Routes whose handler is `notImplemented` answer 501.

#include <array>
#include <string_view>

#include <httplib.h>

namespace marovex::web {

using ApiHandler = void (*)(const httplib::Request& req, httplib::Response& res);

struct ApiRoute {
  std::string_view method;  // "GET" or "POST"
  std::string_view path;    // exact, below "/api"
  std::string_view handlerName;
  ApiHandler handler;
};

// Answers 501 with "Not implemented".
void notImplemented(const httplib::Request& req, httplib::Response& res);

inline constexpr std::array<ApiRoute, 9> kApiRoutes{{
    {"POST", "/api/backtest", "BackTestController.backTest", notImplemented},
    {"GET", "/api/backtest", "BackTestController.getBackTests", notImplemented},
    {"GET", "/api/backtestrun", "BackTestController.getBackTestRuns", notImplemented},
    {"GET", "/api/backtestrun/export", "BackTestController.exportBackTestRunToCSV", notImplemented},
    {"GET", "/api/backtestresult", "BackTestController.getBackTestResult", notImplemented},
    {"POST", "/api/online", "OnlineController.createOnline", notImplemented},
    {"GET", "/api/online", "OnlineController.getOnlineList", notImplemented},
    {"GET", "/api/getOnlineById", "OnlineController.getOnlineById", notImplemented},
    {"GET", "/api/coininfo", "ExchangeController.getCoinInfo", notImplemented},
}};

}  // namespace marovex::web
