/*
 * Handlers take their input from the request, call the worker or the store, and write the result
 * as JSON. A malformed body or a missing ident is refused before that call; failures of the call
 * itself go through `rethrowForRequest`, so an answer is written only once it has succeeded.
 */
#include "web/server/online_controller.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "web/live/online_worker.h"
#include "web/server/answers.h"
#include "web/server/request_failures.h"
#include "web/server/request_params.h"
#include "web/store/online_collection.h"

namespace marovex::web {

void OnlineController::createOnline(const ApiServices& services, const httplib::Request& req, httplib::Response& res) {
  OnlineRequest request;
  try {
    request = OnlineRequest::fromJson(req.body);
  } catch (const std::invalid_argument& e) {
    throw BadRequestError(std::string("The body is not a live-run request: ") + e.what());
  }
  OnlineCreateResponse created;
  try {
    created = services.onlineWorker.consumeOnlineRequest(std::move(request));
  } catch (...) {
    // The helper gets no argument, so it must be called inside the catch block, where the current
    // exception can still be reached.
    rethrowForRequest();
  }
  answerJson(res, created.toJson());
}

void OnlineController::getOnlineList(const ApiServices& services, const httplib::Request& req, httplib::Response& res) {
  const int32_t page = requiredInt32(req, "page");
  const int32_t pageSize = requiredInt32(req, "pageSize");
  std::vector<Online> list;
  try {
    list = OnlineCollection().getOnlineList(page, pageSize, services.onlineWorker);
  } catch (...) {
    rethrowForRequest();
  }
  // The size grows with the list: 10 runs give 256 + 10 * 1024 = 10496.
  common::JsonWriter w(256 + list.size() * 1024);
  w.beginArray();
  for (const Online& online : list) online.writeJson(w);
  w.endArray();
  answerJson(res, w.release());
}

void OnlineController::getOnlineById(const ApiServices&, const httplib::Request& req, httplib::Response& res) {
  const std::optional<std::string> ident = optionalIdent(req);
  if (!ident) throw BadRequestError("ident is missing");
  std::optional<Online> online;
  try {
    online = OnlineCollection().getOnlineById(ident);
  } catch (...) {
    rethrowForRequest();
  }
  // Stands outside the try, so this exception does not pass through `rethrowForRequest`.
  if (!online) throw NotFoundError("Online not found");
  answerJson(res, online->toJson());
}

}  // namespace marovex::web
