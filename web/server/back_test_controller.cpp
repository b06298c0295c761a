/*
 * Turns HTTP requests about backtests into calls on the worker and the store, and their results
 * into JSON or CSV answers. Each handler reads its parameters first, then makes its call on the
 * worker or store inside a try block whose catch hands the failure to rethrowForRequest, and
 * writes the answer last. Parameters are read outside that block, so their failures leave the
 * handler as thrown. A submit goes to the worker's consume, after a missing pre-fetch count is
 * worked out from the bot parameters; the other handlers read through a BackTestCollection of
 * their own.
 */
#include "web/server/back_test_controller.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/json_writer.h"
#include "common/number_text.h"
#include "common/text.h"
#include "web/backtest/back_test_worker.h"
#include "web/document/responses.h"
#include "web/server/answers.h"
#include "web/server/request_failures.h"
#include "web/server/request_params.h"
#include "web/server/run_csv.h"
#include "web/store/back_test_collection.h"

namespace marovex::web {

namespace {

// The pieces of a value cut at each ",", empty pieces at the end dropped (an empty value is one piece).
std::vector<std::string_view> candidatePieces(std::string_view value) {
  std::vector<std::string_view> pieces;
  // Without this return the loop would push one empty piece and the trimming at the end would drop
  // it, so an empty value would pass unnoticed.
  if (value.empty()) return {value};
  size_t start = 0;
  // "15,,25,," gives "15", "" and "25": only the empty pieces at the end go. A value of commas
  // alone gives no piece at all.
  for (;;) {
    const size_t comma = value.find(',', start);
    pieces.push_back(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  return pieces;
}

std::optional<double> decimalNumber(std::string_view piece) {
  piece = common::trimSpaceAndControls(piece);
  // "+5" is parsed as "5", while a lone "+" keeps its sign and "+-5" is not turned into "-5".
  if (piece.size() > 1 && piece.front() == '+' && piece[1] != '-') piece.remove_prefix(1);
  const std::optional<double> value = common::tryParseDouble(piece);
  // NaN is refused because every comparison with it is false: as the first value it would stay the
  // greatest in preFetchBarOf.
  if (!value || std::isnan(*value)) return std::nullopt;
  return value;
}

}  // namespace

int32_t BackTestController::preFetchBarOf(const OrderedMap& indicatorParam) {
  std::optional<double> greatest;
  for (const auto& [name, value] : indicatorParam) {
    for (const std::string_view piece : candidatePieces(value)) {
      const std::optional<double> number = decimalNumber(piece);
      if (!number) {
        throw BadRequestError(fmt::format("preFetchBar is not given and \"{}\" of the bot parameter {} is no number",
                                          piece.substr(0, 40), name.substr(0, 40)));
      }
      if (!greatest || *number > *greatest) greatest = number;
    }
  }
  if (!greatest) throw BadRequestError("preFetchBar is not given and there is no bot parameter value to take it from");
  const double whole = std::trunc(*greatest);
  // The check comes before the cast, since casting a double outside the range of int32_t is
  // undefined. 25.9 becomes 25 and passes; an infinity fails here.
  if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max())) {
    throw BadRequestError(fmt::format("preFetchBar out of range: the greatest bot parameter value {} is no 32-bit bar count",
                                      common::shortestText(*greatest)));
  }
  return static_cast<int32_t>(whole);
}

void BackTestController::backTest(const ApiServices& services, const httplib::Request& req, httplib::Response& res) {
  // Stays empty only if the field was not sent, so a field sent without content goes on to the
  // JSON parser.
  std::optional<std::string> field;
  if (req.has_file("backTestRequest")) {
    field = req.get_file_value("backTestRequest").content;
  } else if (req.has_param("backTestRequest")) {
    field = req.get_param_value("backTestRequest");
  }
  if (!field) throw BadRequestError("The form field backTestRequest is missing");
  BackTestRequest request;
  try {
    request = BackTestRequest::fromJson(*field);
  } catch (const std::invalid_argument& e) {
    throw BadRequestError(std::string("backTestRequest is not a backtest request: ") + e.what());
  }
  // Zero counts as not given, so a request that says 0 also gets the derived number. This must
  // come before the request is moved into its const shared form below.
  if (request.getPreFetchBar() == 0) request.setPreFetchBar(preFetchBarOf(request.getIndicatorParam().value_or(OrderedMap())));
  std::shared_ptr<BackTest> stored;
  try {
    stored = services.backTestWorker.consume(std::make_shared<const BackTestRequest>(std::move(request)));
  } catch (...) {
    // Called inside the catch block because it takes no exception and needs the one being handled.
    // The line after relies on it not returning, as stored would still be null.
    rethrowForRequest();
  }
  answerJson(res, BackTestSubmitResponse(stored->getIdent()).toJson());
}

void BackTestController::getBackTests(const ApiServices& services, const httplib::Request& req, httplib::Response& res) {
  const int32_t page = requiredInt32(req, "page");
  const int32_t pageSize = requiredInt32(req, "pageSize");
  std::vector<std::shared_ptr<const BackTest>> list;
  try {
    list = BackTestCollection().getBackTests(page, pageSize, services.backTestWorker);
  } catch (...) {
    rethrowForRequest();
  }
  common::JsonWriter w(256 + list.size() * 1024);
  w.beginArray();
  for (const auto& backTest : list) backTest->writeJson(w);
  w.endArray();
  answerJson(res, w.release());
}

void BackTestController::getBackTestRuns(const ApiServices&, const httplib::Request& req, httplib::Response& res) {
  const std::string ident = requiredIdent(req);
  const std::optional<std::string> sortBy = optionalParam(req, "sortBy");
  const int32_t page = requiredInt32(req, "page");
  const int32_t pageSize = requiredInt32(req, "pageSize");
  BackTestRunResponse runs;
  try {
    runs = BackTestCollection().getBackTestRun(ident, sortBy, page, pageSize);
  } catch (...) {
    rethrowForRequest();
  }
  answerJson(res, runs.toJson());
}

void BackTestController::exportBackTestRunToCSV(const ApiServices&, const httplib::Request& req, httplib::Response& res) {
  const std::string ident = requiredIdent(req);
  std::vector<BackTestRun> runs;
  try {
    runs = BackTestCollection().exportBackTestRun(ident);
  } catch (...) {
    rethrowForRequest();
  }
  if (runs.empty()) throw NotFoundError("BackTestRun not found");
  answerText(res, 200, backTestRunsToCsv(runs), "text/csv");
}

void BackTestController::getBackTestResult(const ApiServices&, const httplib::Request& req, httplib::Response& res) {
  const std::string ident = requiredIdent(req);
  const int64_t position = requiredInt64(req, "position");
  // Read as 64 bits so that a length such as 2147483648 reaches the range check below and gets its
  // own message.
  const int64_t len = requiredInt64(req, "len");
  if (position < 0) throw BadRequestError("position must not be negative");
  if (len <= 0) throw BadRequestError("len must be positive");
  if (len > std::numeric_limits<int32_t>::max()) throw BadRequestError("len must be at most 2147483647");
  // Shared, because the lambda that writes the answer keeps a copy of the pointer: the result
  // lives as long as that lambda, and copying the lambda does not copy the candles.
  auto result = std::make_shared<BackTestResult>();
  try {
    *result = BackTestCollection().getBackTestResult(ident, position, len, BackTestCollection::CandleReading::WhileWriting);
  } catch (...) {
    rethrowForRequest("BackTestResult not found");
  }
  // A year of minutes makes about 90 MB of text: it goes out as it is written.
  answerJsonInPieces(res, [result](common::JsonWriter& writer) { JsonCodec<BackTestResult>::write(writer, *result); });
}

}  // namespace marovex::web
