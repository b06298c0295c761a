#include "engine/trade.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "common/number_text.h"
#include "common/text_or_null.h"

namespace marovex::engine {

namespace {

constexpr std::string_view CHARACTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t LENGTH = 32;
// The largest multiple of 62 that fits a byte: bytes from here up are redrawn so every character is equally
// likely.
constexpr unsigned kUnbiasedLimit = 256 - 256 % CHARACTERS.size();

// Fills `out` from the kernel's CSPRNG, which every thread may use at once.
void fillRandom(unsigned char* out, size_t size) {
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Can't read random bytes");
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
}

}  // namespace

void TradeMisc::put(std::string key, std::string value) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const std::string* TradeMisc::get(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

Trade::Trade() : id_(generateRandomId()), misc_(std::make_shared<TradeMisc>()) {}

std::string Trade::generateRandomId() {
  std::string id;
  id.reserve(LENGTH);
  unsigned char buffer[64];
  while (id.size() < LENGTH) {
    fillRandom(buffer, sizeof buffer);
    for (unsigned char byte : buffer) {
      if (byte >= kUnbiasedLimit) continue;
      id.push_back(CHARACTERS[byte % CHARACTERS.size()]);
      if (id.size() == LENGTH) break;
    }
  }
  return id;
}

int64_t Trade::tradeTimeMillisOfBar() const {
  if (!tradeBar_) throw std::logic_error("Trade has no trade bar");
  return tradeBar_->getBeginTime().toEpochMilli();
}

void Trade::setMisc(TradeMiscPtr v) {
  if (!v) throw std::invalid_argument("Trade misc cannot be null");
  misc_ = std::move(v);
}

TradePtr Trade::createExit(const market::Bar& exitBar, TradeMiscPtr misc, double fee, double exitPrice) const {
  if (!misc) throw std::invalid_argument("Trade misc cannot be null");
  // As a fresh builder would make it: everything not set here keeps the builder's defaults.
  auto exit = std::make_shared<Trade>(NoId{});
  exit->symbol_ = symbol_;
  exit->tradeBar_.emplace(exitBar);
  exit->tradeBarMillis_ = market::BarValues::beginMillisOf(exitBar);
  exit->misc_ = std::move(misc);
  exit->amount_ = amount_;
  exit->fee_ = fee;
  exit->status_ = std::string(EXIT);
  exit->price_ = exitPrice;
  if (type_ == SELL) {
    exit->setType(std::string(BUY));
    exit->pnl_ = (price_ - exitPrice) * amount_;
  } else {
    exit->setType(std::string(SELL));
    exit->pnl_ = (exitPrice - price_) * amount_;
  }
  return exit;
}

TradePtr Trade::createStopLossTrade(const market::Bar& exitBar, TradeMiscPtr misc, double fee) const {
  TradePtr exit = createExit(exitBar, std::move(misc), fee, stoplossPrice_);
  exit->setFilled(true);
  exit->setEntryId(id_);
  exit->setStoploss(true);
  return exit;
}

TradePtr Trade::createTakeProfitTrade(const market::Bar& exitBar, TradeMiscPtr misc, double fee) const {
  TradePtr exit = createExit(exitBar, std::move(misc), fee, takeProfitPrice_);
  exit->setFilled(true);
  exit->setEntryId(id_);
  exit->setTakeProfit(true);
  return exit;
}

TradePtr Trade::createExitTrade(const market::Bar& exitBar, TradeMiscPtr misc, double fee, double exitPrice) const {
  return createExit(exitBar, std::move(misc), fee, exitPrice);
}

std::string Trade::toString() const {
  std::string out = "Trade{type='";
  out += common::textOrNull(type_);
  out += "', status='";
  out += common::textOrNull(status_);
  out += "', price=";
  common::appendShortestText(out, price_);
  out += ", stopLoss=" + common::fixedText(stoplossPrice_, 3);
  out += ", profit=" + common::fixedText(takeProfitPrice_, 3);
  out += ", tg1=" + common::fixedText(tg1Price_, 3);
  out += ", fee=" + common::fixedText(fee_, 3);
  out += ", pnl=" + common::fixedText(pnl_, 3);
  out += "}";
  return out;
}

Trade::TradeBuilder& Trade::TradeBuilder::withMisc(TradeMiscPtr v) {
  if (!v) throw std::invalid_argument("Trade misc cannot be null");
  misc_ = std::move(v);
  return *this;
}

// Copies the fields from a builder that stays in use, moves them from one that is done with.
template <typename Self>
TradePtr Trade::TradeBuilder::buildFrom(Self&& b) {
  auto pass = [](auto& field) -> decltype(auto) {
    if constexpr (std::is_const_v<std::remove_reference_t<Self>>) {
      return static_cast<const std::remove_reference_t<decltype(field)>&>(field);
    } else {
      return std::move(field);
    }
  };
  auto trade = std::make_shared<Trade>(NoId{});
  trade->botName_ = pass(b.botName_);
  trade->symbol_ = pass(b.symbol_);
  trade->id_ = pass(b.id_);
  trade->entryId_ = pass(b.entryId_);
  trade->setType(pass(b.type_));
  trade->status_ = pass(b.status_);
  trade->filled_ = b.filled_;
  trade->price_ = b.price_;
  trade->amount_ = b.amount_;
  trade->fee_ = b.fee_;
  trade->takeProfitPrice_ = b.takeProfitPrice_;
  trade->stoplossPrice_ = b.stoplossPrice_;
  trade->tg1Price_ = b.tg1Price_;
  trade->stopLossBar_ = pass(b.stopLossBar_);
  trade->tradeBar_ = pass(b.tradeBar_);
  trade->tradeBarMillis_ =
      trade->tradeBar_ ? market::BarValues::beginMillisOf(*trade->tradeBar_) : market::BarValues::kNoMillis;
  trade->pnl_ = b.pnl_;
  trade->isStoploss_ = b.isStoploss_;
  trade->isTakeProfit_ = b.isTakeProfit_;
  if (!b.misc_) b.misc_ = std::make_shared<TradeMisc>();
  trade->misc_ = b.misc_;
  trade->waitingMinutes_ = b.waitingMinutes_;
  trade->stoplossId_ = pass(b.stoplossId_);
  trade->takeProfitId_ = pass(b.takeProfitId_);
  return trade;
}

TradePtr Trade::TradeBuilder::build() const& { return buildFrom(*this); }

TradePtr Trade::TradeBuilder::build() && { return buildFrom(std::move(*this)); }

}  // namespace marovex::engine
