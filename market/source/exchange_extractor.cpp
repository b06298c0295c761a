/*
 * Both conversions search one time-frame table and fall back to its 5-minute entry, so unknown
 * input gives a usable result instead of an error.
 */
#include "market/source/exchange_extractor.h"

namespace marovex::market {

namespace {

// Dereferenced without a test, so the table has to keep "5m".
const TimeFrame& defaultTimeFrame() noexcept { return *findTimeFrame("5m"); }

}  // namespace

Duration ExchangeExtractor::fromString(std::string_view code) {
  const TimeFrame* frame = findTimeFrame(code);
  return (frame != nullptr ? *frame : defaultTimeFrame()).duration();
}

const TimeFrame& ExchangeExtractor::timeFrameOf(Duration duration) noexcept {
  const TimeFrame* frame = findTimeFrame(duration);
  return frame != nullptr ? *frame : defaultTimeFrame();
}

}  // namespace marovex::market
