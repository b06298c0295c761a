/*
 * Lists, for each response class, which JSON key goes with which private member. JsonDocument is a
 * friend of those classes, so it can reach the private fields() functions. Each table is a
 * function-local static, so the span handed out stays valid after the call returns.
 */
#include "web/document/responses.h"

namespace marovex::web {

std::span<const DocumentField<BackTestSubmitResponse>> BackTestSubmitResponse::fields() {
  // A static table is needed because the span only points at it; a plain local array would be gone
  // on return.
  static constexpr DocumentField<BackTestSubmitResponse> table[] = {
      memberField<&BackTestSubmitResponse::ident_>("ident"),
  };
  return table;
}

std::span<const DocumentField<OnlineCreateResponse>> OnlineCreateResponse::fields() {
  static constexpr DocumentField<OnlineCreateResponse> table[] = {
      memberField<&OnlineCreateResponse::ident_>("ident"),
      memberField<&OnlineCreateResponse::onlineId_>("onlineId"),
  };
  return table;
}

std::span<const DocumentField<BackTestRunResponse>> BackTestRunResponse::fields() {
  static constexpr DocumentField<BackTestRunResponse> table[] = {
      memberField<&BackTestRunResponse::backTestRuns_>("backTestRuns"),
      memberField<&BackTestRunResponse::totalBackTestRun_>("totalBackTestRun"),
  };
  return table;
}

std::span<const DocumentField<CoinDto>> CoinDto::fields() {
  // A member without a row here has no JSON key, so a new CoinDto member needs its own line in
  // this table.
  static constexpr DocumentField<CoinDto> table[] = {
      memberField<&CoinDto::coin_>("coin"),
      memberField<&CoinDto::deliveryDate_>("deliveryDate"),
      memberField<&CoinDto::onboardDate_>("onboardDate"),
      memberField<&CoinDto::zones_>("zones"),
      memberField<&CoinDto::pricePrecision_>("pricePrecision"),
      memberField<&CoinDto::quantityPrecision_>("quantityPrecision"),
  };
  return table;
}

}  // namespace marovex::web
