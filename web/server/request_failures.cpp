#include "web/server/request_failures.h"

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "web/server/answers.h"
#include "web/store/run_sort.h"
#include "web/store/store_error.h"

namespace marovex::web {

namespace {

// The "no room" cause of a failure or of one it was thrown from; none for any other failure.
std::optional<std::error_code> noRoomCause(const std::exception& failure) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
    const std::error_condition condition = system->code().default_error_condition();
    if (condition == std::errc::no_space_on_device ||
        condition == std::error_condition(EDQUOT, std::generic_category())) {
      return system->code();
    }
  }
  try {
    std::rethrow_if_nested(failure);
  } catch (const std::exception& cause) {
    return noRoomCause(cause);
  } catch (...) {
  }
  return std::nullopt;
}

// "No space left on device: cannot create <file>": the cause first, so that it is seen even where the
// answer is cut short.
[[noreturn]] void throwNoRoom(const std::error_code& cause, const std::exception& failure) {
  const std::string reason = cause.message();
  std::string_view what = failure.what();
  const std::string suffix = ": " + reason;
  if (what.size() >= suffix.size() && what.substr(what.size() - suffix.size()) == suffix) what.remove_suffix(suffix.size());
  throw InsufficientStorageError(reason + ": " + std::string(what));
}

}  // namespace

void rethrowForRequest(std::string_view notFound) {
  try {
    throw;
  } catch (const BadRequestError&) {
    throw;
  } catch (const NotFoundError&) {
    throw;
  } catch (const NotStoredError&) {
    throw NotFoundError(std::string(notFound));
  } catch (const StoreError& e) {
    if (const std::optional<std::error_code> cause = noRoomCause(e)) throwNoRoom(*cause, e);
    throw;
  } catch (const UnknownFieldError& e) {
    throw BadRequestError(e.what());
  } catch (const std::invalid_argument& e) {
    throw BadRequestError(e.what());
  } catch (const std::out_of_range& e) {
    throw BadRequestError(e.what());
  } catch (const std::exception& e) {
    if (const std::optional<std::error_code> cause = noRoomCause(e)) throwNoRoom(*cause, e);
    throw;
  }
}

}  // namespace marovex::web
