#pragma once
// Settings the user gives through the environment. Read at each call, so tests and a running program see
// a change at once. Thread-safe as long as nobody changes the environment concurrently.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace marovex::common {

// The text of environment variable `name`, or `defaultValue` when it is unset or empty.
std::string textSetting(const char* name, std::string_view defaultValue);

// The base URL in environment variable `name`, or `defaultUrl` when it is unset or empty; trailing "/"
// dropped so that paths can be appended as they stand.
std::string baseUrlSetting(const char* name, std::string_view defaultUrl);

// A whole number of seconds from 1 to 1000000000 in environment variable `name`, or `defaultValue` when it
// is unset or empty. Any other text fails with std::invalid_argument naming the variable and the text.
std::chrono::seconds secondsSetting(const char* name, std::chrono::seconds defaultValue);

// A whole number of megabytes (MiB) from 0 to 1000000 in environment variable `name`, or `defaultValue`
// when it is unset or empty; answered in bytes. Any other text fails with std::invalid_argument naming the
// variable and the text.
size_t megabytesSetting(const char* name, size_t defaultMegabytes);

}  // namespace marovex::common
