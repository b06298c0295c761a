/*
 * Holds the fixed table of API routes and converts it into the route objects the server takes.
 * Each conversion wraps a plain handler function in a closure that supplies the shared services,
 * so the server calls it with just a request and a response.
 */
#include "web/server/api_routes.h"

#include "web/server/back_test_controller.h"
#include "web/server/exchange_controller.h"
#include "web/server/online_controller.h"

namespace marovex::web {

// The size is part of the type declared in the header, so a new route means changing both counts.
// A count larger than the rows would leave an entry with a null handler.
const std::array<ApiRoute, 9> kApiRoutes{{
    {"POST", "/api/backtest", "BackTestController.backTest", BackTestController::backTest},
    {"GET", "/api/backtest", "BackTestController.getBackTests", BackTestController::getBackTests},
    {"GET", "/api/backtestrun", "BackTestController.getBackTestRuns", BackTestController::getBackTestRuns},
    {"GET", "/api/backtestrun/export", "BackTestController.exportBackTestRunToCSV", BackTestController::exportBackTestRunToCSV},
    {"GET", "/api/backtestresult", "BackTestController.getBackTestResult", BackTestController::getBackTestResult},
    {"POST", "/api/online", "OnlineController.createOnline", OnlineController::createOnline},
    {"GET", "/api/online", "OnlineController.getOnlineList", OnlineController::getOnlineList},
    {"GET", "/api/getOnlineById", "OnlineController.getOnlineById", OnlineController::getOnlineById},
    {"GET", "/api/coininfo", "ExchangeController.getCoinInfo", ExchangeController::getCoinInfo},
}};

std::vector<HttpRoute> apiRoutes(const ApiServices& services) {
  std::vector<HttpRoute> routes;
  routes.reserve(kApiRoutes.size());
  for (const ApiRoute& route : kApiRoutes) {
    const ApiHandler handler = route.handler;
    // The closure copies the handler pointer but holds the services by reference.
    routes.push_back({std::string(route.method), std::string(route.path),
                      [&services, handler](const httplib::Request& req, httplib::Response& res) { handler(services, req, res); }});
  }
  return routes;
}

}  // namespace marovex::web
