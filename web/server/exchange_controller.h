#pragma once
// The handler of the coin list: the exchange's symbols in trading. Stateless; any server thread.

#include <httplib.h>

#include "web/server/api_services.h"

namespace marovex::web {

class ExchangeController {
 public:
  // GET exchange: for exactly "binance_future" every symbol the exchange trades, in the exchange's order;
  // for any other exchange, or none, an empty list.
  static void getCoinInfo(const ApiServices& services, const httplib::Request& req, httplib::Response& res);
};

}  // namespace marovex::web
