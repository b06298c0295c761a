/*
 * Copies an engine balance move into its document form and gives both derived documents one shared
 * key table.
 */
#include "web/document/balance_move_dto.h"

namespace marovex::web {

BalanceMoveDto::BalanceMoveDto(const engine::BalanceMove& move)
    : type_(move.getType()),
      value_(move.getValue()),
      startDate_(move.getStartDate()),
      endDate_(move.getEndDate()),
      numberTrade_(move.getNumberTrade()) {}

std::span<const DocumentField<BalanceMoveDto>> BalanceMoveDto::fields() {
  // Typed for the base class: DrawdownDto and RunUpDto inherit fields(), and their JSON functions
  // pass themselves as a BalanceMoveDto.
  static constexpr DocumentField<BalanceMoveDto> table[] = {
      memberField<&BalanceMoveDto::type_>("type"),
      memberField<&BalanceMoveDto::value_>("value"),
      memberField<&BalanceMoveDto::startDate_>("startDate"),
      memberField<&BalanceMoveDto::endDate_>("endDate"),
      memberField<&BalanceMoveDto::numberTrade_>("numberTrade"),
  };
  return table;
}

}  // namespace marovex::web
