/*
 * Gives JsonDocument the key table of a bar, static because the returned span only points at it; a
 * key missing from a text leaves its number at 0.
 */
#include "web/document/candle_dto.h"

namespace marovex::web {

std::span<const DocumentField<CandleDto>> CandleDto::fields() {
  static constexpr DocumentField<CandleDto> table[] = {
      memberField<&CandleDto::beginTime>("beginTime"), memberField<&CandleDto::endTime>("endTime"),
      memberField<&CandleDto::open>("open"),           memberField<&CandleDto::close>("close"),
      memberField<&CandleDto::high>("high"),           memberField<&CandleDto::low>("low"),
      memberField<&CandleDto::volume>("volume"),
  };
  return table;
}

}  // namespace marovex::web
