/*
 * Answers the coin list as a JSON array, copying each symbol from the extractor into a CoinDto
 * that writes itself into the shared writer. The response is set only after the array is complete,
 * so a failure while fetching leaves no partial list in it.
 */
#include "web/server/exchange_controller.h"

#include <memory>
#include <optional>
#include <string>

#include "common/json_writer.h"
#include "market/source/binance_extractor.h"
#include "web/document/responses.h"
#include "web/server/answers.h"
#include "web/server/request_params.h"

namespace marovex::web {

void ExchangeController::getCoinInfo(const ApiServices&, const httplib::Request& req, httplib::Response& res) {
  const std::optional<std::string> exchange = optionalParam(req, "exchange");
  common::JsonWriter w;
  w.beginArray();
  // An empty optional never equals a string, so a missing parameter takes the same path as an
  // unknown exchange. The comparison is exact, including upper and lower case.
  if (exchange == "binance_future") {
    const auto coins = market::BinanceExtractor().getCoins();
    for (const auto& coin : *coins) {
      CoinDto dto;
      dto.setCoin(coin->getSymbol());
      dto.setDeliveryDate(coin->getDeliveryDate());
      dto.setOnboardDate(coin->getOnboardDate());
      dto.setPricePrecision(coin->getPricePrecision());
      dto.setQuantityPrecision(coin->getQuantityPrecision());
      dto.writeJson(w);
    }
  }
  w.endArray();
  answerJson(res, w.release());
}

}  // namespace marovex::web
