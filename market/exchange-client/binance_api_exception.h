#pragma once
// The one failure of the exchange REST client and of its query and JSON layer: an error type
// ("RuntimeError", "EnvironmentError", "ExecuteError", or none) and a message that begins with the layer's
// tag ("[URL] ", "[Json] ", "[Invoking] ", "[Executing] "). A few JSON failures carry no type, and one
// (a null decimal element) no message: its message is then the empty text. Immutable.

#include <optional>
#include <stdexcept>
#include <string>

namespace marovex::market {

class BinanceApiException : public std::runtime_error {
 public:
  static constexpr const char* RUNTIME_ERROR = "RuntimeError";
  static constexpr const char* ENV_ERROR = "EnvironmentError";
  static constexpr const char* EXEC_ERROR = "ExecuteError";

  BinanceApiException(std::optional<std::string> errType, const std::string& message)
      : std::runtime_error(message), errCode_(std::move(errType)) {}

  const std::optional<std::string>& getErrType() const noexcept { return errCode_; }
  std::string getMessage() const { return what(); }

 private:
  std::optional<std::string> errCode_;
};

}  // namespace marovex::market
