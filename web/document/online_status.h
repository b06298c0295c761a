#pragma once
// The state of a live run as the listing answers it, by name. Stored records hold none.

#include <array>
#include <string_view>

#include "web/document/json_codec.h"

namespace marovex::web {

enum class OnlineStatus { RUNNING, ERROR, FINISHED };

template <>
struct EnumNames<OnlineStatus> {
  static constexpr std::array<std::string_view, 3> names = {"RUNNING", "ERROR", "FINISHED"};
};

constexpr std::string_view name(OnlineStatus status) {
  return EnumNames<OnlineStatus>::names[static_cast<size_t>(status)];
}

}  // namespace marovex::web
