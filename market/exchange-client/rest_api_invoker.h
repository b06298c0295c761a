#pragma once
// Sends a prepared call with the process-wide HTTP client (time-outs of 10 s to connect and between bytes,
// none on the whole call; redirects followed) on the caller's thread, checks the answer for an error
// report and converts it. The HTTP status is not looked at: an answer is an error by its JSON content.
// A BinanceApiException passes out unchanged; any other failure becomes one of type "EnvironmentError"
// and message "[Invoking] Unexpected error: " and its text. Thread-safe; takes no locks.

#include <functional>
#include <optional>
#include <utility>

#include "market/exchange-client/json_wrapper.h"
#include "market/exchange-client/rest_api_request_impl.h"

namespace marovex::market {

class RestApiInvoker {
 public:
  template <typename T>
  static T callSync(const RestApiRequest<T>& request) {
    std::optional<T> result;
    invoke(request.request, [&](const JsonWrapper& answer) { result.emplace(request.jsonParser(answer)); });
    return std::move(*result);
  }

  // Accepts "success": true, a "code" of 200, or neither key; otherwise throws "ExecuteError".
  static void checkResponse(const JsonWrapper& json);

 private:
  static void invoke(const HttpRequest& request, const std::function<void(const JsonWrapper&)>& convert);
};

}  // namespace marovex::market
