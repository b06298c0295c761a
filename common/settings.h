#pragma once
// Settings the user gives through the environment. Read at each call, so tests and a running program see
// a change at once. Thread-safe as long as nobody changes the environment concurrently.

#include <string>
#include <string_view>

namespace marovex::common {

// The base URL in environment variable `name`, or `defaultUrl` when it is unset or empty; trailing "/"
// dropped so that paths can be appended as they stand.
std::string baseUrlSetting(const char* name, std::string_view defaultUrl);

}  // namespace marovex::common
