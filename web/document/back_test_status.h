#pragma once
// The state of a backtest, stored and answered by name. WAITING: submitted, no run stored yet; RUNNING:
// some runs stored; FINISHED: every run stored; ERROR: a run failed; CANCEL: stopped by the shut-down, or
// found unfinished with no job in memory to finish it.

#include <array>
#include <string_view>

#include "web/document/json_codec.h"

namespace marovex::web {

enum class BackTestStatus { RUNNING, FINISHED, WAITING, ERROR, CANCEL };

template <>
struct EnumNames<BackTestStatus> {
  static constexpr std::array<std::string_view, 5> names = {"RUNNING", "FINISHED", "WAITING", "ERROR", "CANCEL"};
};

// In declaration order.
constexpr std::array<BackTestStatus, 5> backTestStatusValues() {
  return {BackTestStatus::RUNNING, BackTestStatus::FINISHED, BackTestStatus::WAITING, BackTestStatus::ERROR,
          BackTestStatus::CANCEL};
}

constexpr std::string_view name(BackTestStatus status) {
  return EnumNames<BackTestStatus>::names[static_cast<size_t>(status)];
}

}  // namespace marovex::web
