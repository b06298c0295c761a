#pragma once
// One bar of a backtest's main series: the element of the backtest's candle file and of a result's
// `candleDtos`. Note the order: open, close, high, low, in the keys and in the constructor. A plain value;
// its members are open.

#include <cstdint>
#include <span>

#include "web/document/json_codec.h"

namespace marovex::web {

class CandleDto : public JsonDocument<CandleDto> {
 public:
  CandleDto() = default;
  CandleDto(int64_t beginTime, int64_t endTime, double open, double close, double high, double low, double volume)
      : beginTime(beginTime), endTime(endTime), open(open), close(close), high(high), low(low), volume(volume) {}

  int64_t getBeginTime() const noexcept { return beginTime; }
  void setBeginTime(int64_t v) noexcept { beginTime = v; }
  int64_t getEndTime() const noexcept { return endTime; }
  void setEndTime(int64_t v) noexcept { endTime = v; }
  double getOpen() const noexcept { return open; }
  void setOpen(double v) noexcept { open = v; }
  double getClose() const noexcept { return close; }
  void setClose(double v) noexcept { close = v; }
  double getHigh() const noexcept { return high; }
  void setHigh(double v) noexcept { high = v; }
  double getLow() const noexcept { return low; }
  void setLow(double v) noexcept { low = v; }
  double getVolume() const noexcept { return volume; }
  void setVolume(double v) noexcept { volume = v; }

  int64_t beginTime = 0;
  int64_t endTime = 0;
  double open = 0.0;
  double close = 0.0;
  double high = 0.0;
  double low = 0.0;
  double volume = 0.0;

 private:
  friend class JsonDocument<CandleDto>;
  static std::span<const DocumentField<CandleDto>> fields();
};

}  // namespace marovex::web
