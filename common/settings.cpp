/*
 * Reads settings from the environment and turns their text into strings, seconds or byte counts. A
 * single lookup maps an unset variable to empty text, so the readers need just one test to choose
 * the default. The numeric readers then parse strictly and check a range; a text that fails either
 * is refused with an error, not replaced by the default.
 */
#include "common/settings.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "common/number_text.h"

namespace marovex::common {

namespace {

constexpr int64_t kMaxSeconds = 1'000'000'000;
constexpr int64_t kMaxMegabytes = 1'000'000;
constexpr size_t kMegabyte = size_t{1} << 20;

// The variable's text; empty when unset.
std::string_view settingText(const char* name) {
  const char* configured = std::getenv(name);
  return configured == nullptr ? std::string_view() : std::string_view(configured);
}

}  // namespace

std::string textSetting(const char* name, std::string_view defaultValue) {
  const std::string_view configured = settingText(name);
  // The view points into the environment's own storage, so the text is copied before a later
  // change can touch it.
  return std::string(configured.empty() ? defaultValue : configured);
}

std::string baseUrlSetting(const char* name, std::string_view defaultUrl) {
  std::string url = textSetting(name, defaultUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::chrono::seconds secondsSetting(const char* name, std::chrono::seconds defaultValue) {
  const std::string_view configured = settingText(name);
  if (configured.empty()) return defaultValue;
  // A number too large for 64 bits parses to nothing and so ends in the same error as "ten" or
  // "0".
  const auto seconds = tryParseInt64(configured);
  // The bound keeps deadlines computed from the value far from the clock's range.
  if (!seconds || *seconds <= 0 || *seconds > kMaxSeconds) {
    throw std::invalid_argument(fmt::format("Setting {} must be a whole number of seconds from 1 to {}, not \"{}\"",
                                            name, kMaxSeconds, configured));
  }
  return std::chrono::seconds(*seconds);
}

size_t megabytesSetting(const char* name, size_t defaultMegabytes) {
  const std::string_view configured = settingText(name);
  if (configured.empty()) return defaultMegabytes * kMegabyte;
  const auto megabytes = tryParseInt64(configured);
  if (!megabytes || *megabytes < 0 || *megabytes > kMaxMegabytes) {
    throw std::invalid_argument(fmt::format("Setting {} must be a whole number of megabytes from 0 to {}, not \"{}\"",
                                            name, kMaxMegabytes, configured));
  }
  // At the upper bound this is 1000000 * 1048576 = 1048576000000 bytes, which a 64-bit size_t
  // holds.
  return static_cast<size_t>(*megabytes) * kMegabyte;
}

}  // namespace marovex::common
