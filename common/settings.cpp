#include "common/settings.h"

#include <cstdlib>

namespace marovex::common {

std::string baseUrlSetting(const char* name, std::string_view defaultUrl) {
  const char* configured = std::getenv(name);
  std::string url = configured != nullptr && *configured != '\0' ? std::string(configured) : std::string(defaultUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace marovex::common
