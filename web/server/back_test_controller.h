#pragma once
// The handlers of the backtest routes: submit, list, one backtest's runs, their CSV export and one run's
// result. Stateless; every call makes its own store and may run on any server thread at once with others.
// Logger of failures: the server's.

#include <cstdint>

#include <httplib.h>

#include "web/document/ordered_map.h"
#include "web/server/api_services.h"

namespace marovex::web {

class BackTestController {
 public:
  // POST: the form field "backTestRequest" holds the request's JSON; answers {"ident": ...}.
  static void backTest(const ApiServices& services, const httplib::Request& req, httplib::Response& res);
  // GET page, pageSize: the stored backtests, newest first.
  static void getBackTests(const ApiServices& services, const httplib::Request& req, httplib::Response& res);
  // GET ident, sortBy (optional), page, pageSize: one sorted page of the backtest's runs and their number.
  static void getBackTestRuns(const ApiServices& services, const httplib::Request& req, httplib::Response& res);
  // GET ident: every run as CSV, in the order the runs finished; 404 "BackTestRun not found" without runs.
  static void exportBackTestRunToCSV(const ApiServices& services, const httplib::Request& req, httplib::Response& res);
  // GET ident, position, len: one run's result with the backtest's candles and the run's plots.
  static void getBackTestResult(const ApiServices& services, const httplib::Request& req, httplib::Response& res);

  // The pre-fetch count a request without one gets: the whole part (cut toward zero) of the greatest
  // candidate value of all its bot parameters. Values are cut at each ",", empty pieces at the end
  // dropped; each piece, blanks around it ignored, must be a decimal number. Throws BadRequestError when
  // there is no value, a piece is no number, or the greatest does not fit a 32-bit count.
  static int32_t preFetchBarOf(const OrderedMap& indicatorParam);
};

}  // namespace marovex::web
