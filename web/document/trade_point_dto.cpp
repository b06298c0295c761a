/*
 * Builds trade rows, ties their members to JSON keys and brings an amount to a coin's quantity
 * precision. The table in fields() sets the written key order, which differs from the
 * constructor's argument order.
 */
#include "web/document/trade_point_dto.h"

#include "common/number_text.h"

namespace marovex::web {

// Fee and amount are adjacent doubles, so a call that swaps them still compiles. Payloads stay ""
// and order ids unset.
TradePointDto::TradePointDto(int64_t tradeTime, std::optional<std::string> price, std::optional<std::string> status,
                             std::optional<std::string> type, double pnl, double fee, double amount,
                             std::optional<std::string> log)
    : tradeTime(tradeTime),
      price(std::move(price)),
      status(std::move(status)),
      type(std::move(type)),
      pnl(pnl),
      amount(amount),
      fee(fee),
      log(std::move(log)) {}

std::span<const DocumentField<TradePointDto>> TradePointDto::fields() {
  // Static storage keeps the returned span valid after the call.
  static constexpr DocumentField<TradePointDto> table[] = {
      memberField<&TradePointDto::tradeTime>("tradeTime"),
      memberField<&TradePointDto::price>("price"),
      memberField<&TradePointDto::status>("status"),
      memberField<&TradePointDto::type>("type"),
      memberField<&TradePointDto::pnl>("pnl"),
      memberField<&TradePointDto::amount>("amount"),
      memberField<&TradePointDto::fee>("fee"),
      memberField<&TradePointDto::log>("log"),
      memberField<&TradePointDto::orderPayload>("orderPayload"),
      memberField<&TradePointDto::stoplossOrderPayload>("stoplossOrderPayload"),
      memberField<&TradePointDto::takeProfitOrderPayload>("takeProfitOrderPayload"),
      presentMemberField<&TradePointDto::orderId>("orderId"),
      presentMemberField<&TradePointDto::stoplossOrderId>("stoplossOrderId"),
      presentMemberField<&TradePointDto::takeProfitOrderId>("takeProfitOrderId"),
  };
  return table;
}

std::optional<double> amountAtQuantityPrecision(double amount, int32_t quantityPrecision) {
  if (quantityPrecision < 0) return std::nullopt;
  // Goes through decimal text: 1.2301 at precision 2 becomes "1.23", then 1.23. Text that does not
  // parse leaves the amount unchanged.
  return common::tryParseDouble(common::fixedText(amount, quantityPrecision)).value_or(amount);
}

}  // namespace marovex::web
