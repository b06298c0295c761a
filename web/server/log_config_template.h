#pragma once
// The logging configuration the program writes to "log-config.xml" when that file is missing: the bytes
// of web/server/log-config.xml, carried in the program by the build.

#include <string_view>

namespace marovex::web {

std::string_view logConfigTemplate();

}  // namespace marovex::web
