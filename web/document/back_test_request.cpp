/*
 * Gives a new request its default dates and ties its JSON keys to its members. The constructor
 * reads the clock and the system zone and hands both to defaultDatesAt(), which depends on its
 * arguments alone and so works for any instant and zone.
 */
#include "web/document/back_test_request.h"

#include <fmt/format.h>

#include "common/utc_time.h"

namespace marovex::web {

BackTestRequest::BackTestRequest() {
  // One clock reading serves both dates, so they cannot fall on either side of a new year.
  DefaultDates dates = defaultDatesAt(common::currentEpochMilli(), common::ZoneId::systemDefault());
  starDateStr_ = std::move(dates.starDateStr);
  endDateStr_ = std::move(dates.endDateStr);
}

BackTestRequest::DefaultDates BackTestRequest::defaultDatesAt(int64_t epochMilli, common::ZoneId zone) {
  // The zone decides the year too: 02:00 UTC on 1 January 2024 at UTC-5 gives "2023-01-01" and
  // "2023-12-31".
  const auto local = common::ZonedDateTime::ofEpochMilli(epochMilli, zone);
  return {fmt::format("{:04d}-01-01", local.getYear()),
          fmt::format("{:04d}-{:02d}-{:02d}", local.getYear(), local.getMonthValue(), local.getDayOfMonth())};
}

std::span<const DocumentField<BackTestRequest>> BackTestRequest::fields() {
  // Rows that name BackTestRequest a second time are for inherited members: a pointer to such a
  // member has the base class's type, so the document class must be given.
  static constexpr DocumentField<BackTestRequest> table[] = {
      memberField<&BackTestRequest::botOrderType_, BackTestRequest>("botOrderType"),
      memberField<&BackTestRequest::preFetchBar_>("preFetchBar"),
      memberField<&BackTestRequest::initBalance_>("initBalance"),
      memberField<&BackTestRequest::makerFee_>("makerFee"),
      memberField<&BackTestRequest::takerFee_>("takerFee"),
      memberField<&BackTestRequest::indicatorParam_, BackTestRequest>("indicatorParam"),
      memberField<&BackTestRequest::starDateStr_>("starDateStr"),
      memberField<&BackTestRequest::endDateStr_>("endDateStr"),
      memberField<&BackTestRequest::coin_, BackTestRequest>("coin"),
      memberField<&BackTestRequest::mainInterval_, BackTestRequest>("mainInterval"),
      memberField<&BackTestRequest::exchange_, BackTestRequest>("exchange"),
      memberField<&BackTestRequest::otherIntervals_, BackTestRequest>("otherIntervals"),
      memberField<&BackTestRequest::btcDomIntervals_, BackTestRequest>("btcDomIntervals"),
      memberField<&BackTestRequest::botPath_, BackTestRequest>("botPath"),
      memberField<&BackTestRequest::botName_, BackTestRequest>("botName"),
      memberField<&BackTestRequest::numberWorker_>("numberWorker"),
      memberField<&BackTestRequest::enableCloseMode_>("enableCloseMode"),
  };
  return table;
}

}  // namespace marovex::web
