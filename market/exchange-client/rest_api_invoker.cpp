/*
 * Runs one GET call from end to end: fetches the body, parses it, checks it for an error report
 * and only then hands it to the converter. The order matters, since a converter given an error
 * answer would fail on missing fields and hide the reported code and message.
 */
#include "market/exchange-client/rest_api_invoker.h"

#include "common/logging.h"
#include "market/exchange-client/binance_api_exception.h"
#include "market/exchange-client/http_client.h"

namespace marovex::market {

namespace {

spdlog::logger& logger() {
  // Created once, on first use; the static pointer keeps the logger alive behind the returned
  // reference.
  static const std::shared_ptr<spdlog::logger> instance =
      common::getLogger("marovex.market.exchange.RestApiInvoker");
  return *instance;
}

[[noreturn]] void failExecuting(const std::string& message) {
  throw BinanceApiException(BinanceApiException::EXEC_ERROR, "[Executing] " + message);
}

}  // namespace

void RestApiInvoker::invoke(const HttpRequest& request, const std::function<void(const JsonWrapper&)>& convert) {
  try {
    if (logger().should_log(spdlog::level::debug)) logger().debug("Request URL {}", request.url);
    HttpResponse response = HttpClient::shared().get(request.url, request.headers);
    // An empty body is not caught here; it fails in the parser.
    if (!response.body) {
      throw BinanceApiException(BinanceApiException::ENV_ERROR, "[Invoking] Cannot get the response from server");
    }
    if (logger().should_log(spdlog::level::debug)) logger().debug("Response =====> {}", *response.body);
    JsonWrapper answer = JsonWrapper::parseFromString(*response.body);
    checkResponse(answer);
    convert(answer);
  } catch (const BinanceApiException&) {
    throw;
  } catch (const std::exception& e) {
    throw BinanceApiException(BinanceApiException::ENV_ERROR, std::string("[Invoking] Unexpected error: ") + e.what());
  }
}

void RestApiInvoker::checkResponse(const JsonWrapper& json) {
  try {
    if (json.containKey("success")) {
      // "success" decides alone: beside true, even a "code" of 500 is ignored.
      if (json.getBoolean("success")) return;
      // Read as text, so a number or a word will do; null counts as empty.
      const std::string code = json.getStringOrDefault("code", "").value_or("");
      const std::string msg = json.getStringOrDefault("msg", "").value_or("");
      failExecuting(code.empty() ? msg : code + ": " + msg);
    }
    if (json.containKey("code")) {
      const int32_t code = json.getInteger("code");
      if (code != 200) failExecuting(std::to_string(code) + ": " + json.getStringOrDefault("msg", "").value_or(""));
    }
  } catch (const BinanceApiException&) {
    throw;
  } catch (const std::exception& e) {
    throw BinanceApiException(BinanceApiException::RUNTIME_ERROR, std::string("[Invoking] Unexpected error: ") + e.what());
  }
}

}  // namespace marovex::market
