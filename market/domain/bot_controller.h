#pragma once
// The operations through which the run engine asks a bot, by the index of a bar in the main series
// (0 = the oldest bar). A bot object belongs to one run and is asked by one thread at a time.

#include <cstdint>
#include <map>
#include <string>

#include "market/domain/trade_metadata.h"

namespace marovex::domain {

class BotController {
 public:
  virtual ~BotController() = default;

  // Close an open long / short position at this bar; false unless a bot says otherwise.
  virtual bool isCloseBuyPosition(int32_t /*index*/) { return false; }
  virtual bool isCloseSellPosition(int32_t /*index*/) { return false; }
  // Order details of a long entry at this bar.
  virtual TradeMetadata buy(int32_t index) = 0;
  // One parameter combination: parameter name to value text.
  virtual void init(const std::map<std::string, std::string>& params) = 0;
  virtual bool isBuy(int32_t index) = 0;
  virtual bool isSell(int32_t index) = 0;
  // Order details of a short entry at this bar.
  virtual TradeMetadata sell(int32_t index) = 0;
};

}  // namespace marovex::domain
