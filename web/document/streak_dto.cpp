/*
 * Turns an engine streak into its document form, with the dates found by scanning the trades, and
 * lists the JSON keys bound to the members.
 */
#include "web/document/streak_dto.h"

#include <algorithm>

namespace marovex::web {

StreakDto::StreakDto(const engine::Streak& streak)
    : type_(streak.getType()), count_(streak.getCount()), pnl_(streak.getPnl()) {
  bool first = true;
  for (const engine::TradePtr& trade : streak.getTrades()) {
    if (!trade) continue;
    const int64_t time = trade->tradeTimeMillis();
    // The first non-null trade seeds both dates; comparing with the initial 0 would keep
    // startDate_ at 0 for present-day times.
    startDate_ = first ? time : std::min(startDate_, time);
    endDate_ = first ? time : std::max(endDate_, time);
    first = false;
  }
}

std::span<const DocumentField<StreakDto>> StreakDto::fields() {
  static constexpr DocumentField<StreakDto> table[] = {
      memberField<&StreakDto::type_>("type"),
      memberField<&StreakDto::count_>("count"),
      memberField<&StreakDto::pnl_>("pnl"),
      memberField<&StreakDto::startDate_>("startDate"),
      memberField<&StreakDto::endDate_>("endDate"),
  };
  return table;
}

}  // namespace marovex::web
