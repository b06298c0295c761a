#pragma once
// One step of a position in one symbol: a limit order waiting for its fill ("wait_fill"), the entry that
// opens the position ("entry"), or an exit that closes it ("exit", or "tg1", booked like an exit).
//
// Trades are shared objects (`TradePtr`): the account's lists, the engine's waiting list and the run figures
// hold the same trade, so a trader that places real orders can write order ids and executed prices into a
// trade after it was recorded and every holder sees it. A trade is not guarded: it is changed only by the
// thread that runs its run. A trade holds its bars as `HeldBar`s: a copy of its own, or, in a backtest run
// whose series never changes, the series' own bar, which the run's arena keeps alive. A backtest run makes its
// trades from an arena of its own (`TradeAllocator`), where they hold no count at all: the run's account and
// its figures keep all of them alive as a whole (`keeperOf`), so a copy of such a `TradePtr` is valid only
// while one of those lives. They share the texts that all the run's trades carry (the symbol) with the arena.
// Texts seldom set live apart, so that a trade stays small.
//
// `misc` is shared too: an exit holds the very same map as the entry it closes. The maps of a run's arena are
// kept with its trades: a copy of such a trade's `getMisc` is valid only while they are.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/trade_arena.h"
#include "market/bar/base_bar.h"

namespace marovex::engine {

// Text notes of a trade, listed in insertion order; putting an existing key replaces its value in place. The
// entries are kept with `allocator` (a run's arena, or the heap). A map may start with entries it shares with
// other maps (notes every trade of a run carries): they are listed first, and copied into the map before one
// of their keys is put.
class TradeMisc {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Over the shared entries, then the map's own.
  class Iterator {
   public:
    using value_type = Entry;
    using reference = const Entry&;
    using pointer = const Entry*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    reference operator*() const noexcept { return *at_; }
    pointer operator->() const noexcept { return at_; }
    Iterator& operator++() noexcept {
      if (++at_ == sharedEnd_) at_ = own_;
      return *this;
    }
    Iterator operator++(int) noexcept {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.at_ == b.at_; }

   private:
    friend class TradeMisc;
    Iterator(const Entry* at, const Entry* sharedEnd, const Entry* own) noexcept
        : at_(at), sharedEnd_(sharedEnd), own_(own) {}
    const Entry* at_;
    const Entry* sharedEnd_;
    const Entry* own_;
  };

  TradeMisc() = default;
  explicit TradeMisc(const TradeAllocator& allocator) : entries_(allocator) {}
  // Not assignable: a map of a run's arena must see every entry it comes to own.
  TradeMisc& operator=(const TradeMisc&) = delete;
  // `shared` (may be null) must outlive the map and never change: a run's arena keeps such entries.
  TradeMisc(const TradeAllocator& allocator, const std::vector<Entry>* shared)
      : shared_(shared && !shared->empty() ? shared : nullptr), entries_(allocator) {}

  // A map made with `allocator`. From an open arena the map has no count of its own: it lives while the arena
  // is open and then as long as the trades made from that arena, so it may be given only to such trades.
  static std::shared_ptr<TradeMisc> make(const TradeAllocator& allocator, const std::vector<Entry>* shared = nullptr);

  void put(std::string_view key, std::string value);
  void reserve(size_t entries) {
    noteOwning();
    entries_.reserve(entries);
  }
  // The value of `key`, or nullptr.
  const std::string* get(std::string_view key) const;
  size_t size() const noexcept { return (shared_ ? shared_->size() : 0) + entries_.size(); }
  bool empty() const noexcept { return size() == 0; }
  Iterator begin() const noexcept {
    const Entry* own = entries_.data();
    if (!shared_) return {own, nullptr, own};
    return {shared_->data(), shared_->data() + shared_->size(), own};
  }
  Iterator end() const noexcept {
    const Entry* ownEnd = entries_.data() + entries_.size();
    return {ownEnd, nullptr, ownEnd};
  }
  // The arena the entries come from; null for the heap.
  TradeArena* arena() const noexcept { return entries_.get_allocator().arena(); }

 private:
  // Before the map first holds entries of its own: from then on it has something to free.
  void noteOwning() noexcept;

  const std::vector<Entry>* shared_ = nullptr;
  std::vector<Entry, ArenaAllocator<Entry>> entries_;
};

using TradeMiscPtr = std::shared_ptr<TradeMisc>;

// A bar a trade refers to, never changed, with its begin in epoch milliseconds worked out once (as
// `BarValues::beginMillisOf`, which a series keeps beside each bar), so that reading the time needs no visit
// to the bar. Empty when there is no bar.
struct HeldBar {
  std::shared_ptr<const market::Bar> bar;
  int64_t beginMillis = market::BarValues::kNoMillis;

  // A copy of the bar, held by the trade alone.
  static HeldBar copyOf(const market::Bar& bar);
  // The bar itself, held by nothing: whoever makes the trade keeps it alive for as long as the trade lives (a
  // backtest run's arena keeps its series).
  static HeldBar unowned(const market::Bar& bar, int64_t beginMillis) {
    return HeldBar{std::shared_ptr<const market::Bar>(std::shared_ptr<const market::Bar>(), &bar), beginMillis};
  }
  static HeldBar copyOf(const std::optional<market::Bar>& bar) { return bar ? copyOf(*bar) : HeldBar{}; }
  explicit operator bool() const noexcept { return bar != nullptr; }
};

class Trade;
using TradePtr = std::shared_ptr<Trade>;

class Trade {
 public:
  static constexpr std::string_view BUY = "buy";
  static constexpr std::string_view SELL = "sell";
  static constexpr std::string_view ENTRY = "entry";
  static constexpr std::string_view EXIT = "exit";
  static constexpr std::string_view WAIT_FILL = "wait_fill";
  static constexpr std::string_view TG1 = "tg1";

  class TradeBuilder;

  // A trade made directly: a fresh random id, symbol "BTCUSDT", waiting minutes 120, an empty misc map.
  Trade();
  // Not assignable: a trade of a run's arena must see everything it comes to own.
  Trade& operator=(const Trade&) = delete;

  // An order or an entry as the run engine makes one: what is given here, and what a fresh builder leaves in
  // everything else (no bot name and no entry id; fee, pnl and tg1 price 0). An id given as nullptr stays
  // absent. The same trade as a builder given these fields makes, without the builder's copies.
  struct Order {
    std::optional<std::string_view> type;
    std::string_view status;
    const std::optional<std::string>& symbol;
    bool filled = false;
    double price = 0;
    double amount = 0;
    double takeProfitPrice = 0;
    double stoplossPrice = 0;
    int64_t waitingMinutes = 120;
    const std::string* id = nullptr;
    const std::string* takeProfitId = nullptr;
    const std::string* stoplossId = nullptr;
    HeldBar tradeBar{};
    HeldBar stopLossBar{};
    TradeMiscPtr misc{};  // required
  };
  static TradePtr makeOrder(Order order, const TradeAllocator& allocator = {});
  // What keeps the trades that `allocator` makes from an open arena alive: they hold no count of their own.
  // Null for the heap or a closed arena, whose trades are counted as usual.
  static std::shared_ptr<const void> keeperOf(const TradeAllocator& allocator);

  // 32 characters of letters and digits, each drawn uniformly from a process-wide CSPRNG. Thread-safe.
  static std::string generateRandomId();

  // Exits of this entry (see the builder defaults for what they leave unset). The stop-loss and take-profit
  // exits are filled and carry this trade's id as `entryId`; the plain exit is not filled.
  // The exit holds a copy of `exitBar`, or the held bar itself; it is made with `allocator`.
  TradePtr createStopLossTrade(const market::Bar& exitBar, TradeMiscPtr misc, double fee) const;
  TradePtr createTakeProfitTrade(const market::Bar& exitBar, TradeMiscPtr misc, double fee) const;
  TradePtr createExitTrade(const market::Bar& exitBar, TradeMiscPtr misc, double fee, double exitPrice) const;
  TradePtr createStopLossTrade(HeldBar exitBar, TradeMiscPtr misc, double fee,
                               const TradeAllocator& allocator = {}) const;
  TradePtr createTakeProfitTrade(HeldBar exitBar, TradeMiscPtr misc, double fee,
                                 const TradeAllocator& allocator = {}) const;
  TradePtr createExitTrade(HeldBar exitBar, TradeMiscPtr misc, double fee, double exitPrice,
                           const TradeAllocator& allocator = {}) const;

  // Diagnostics only.
  std::string toString() const;

  // True when the type is "buy" / the type or the status is the given text.
  bool isBuy() const noexcept { return type_ == Text::kBuy; }
  bool hasType(std::string_view type) const noexcept {
    return type_ == Text::kOther ? rare_->type == type : isKnown(type_, type);
  }
  bool hasStatus(std::string_view status) const noexcept {
    return status_ == Text::kOther ? rare_->status == status : isKnown(status_, status);
  }
  // Epoch milliseconds of the begin of `tradeBar`: the time of the trade for every reader. Throws
  // std::logic_error when the trade has no bar.
  int64_t tradeTimeMillis() const {
    if (tradeBarMillis_ != market::BarValues::kNoMillis) [[likely]] return tradeBarMillis_;
    return tradeTimeMillisOfBar();
  }
  // The begin of `tradeBar` as worked out when the bar was set: whole epoch milliseconds, or
  // BarValues::kNoMillis when there is no bar or its begin is no whole millisecond in range.
  int64_t tradeBarMillis() const noexcept { return tradeBarMillis_; }

  const std::optional<std::string>& getBotName() const noexcept { return rare_ ? rare_->botName : kAbsent; }
  void setBotName(std::optional<std::string> v) { rare().botName = std::move(v); }
  const std::optional<std::string>& getSymbol() const noexcept { return *texts_->symbol; }
  void setSymbol(std::optional<std::string> v) { setOwnText(&TradeTexts::symbol, &Rare::symbol, std::move(v)); }
  const std::optional<std::string>& getId() const noexcept { return *texts_->id; }
  void setId(std::optional<std::string> v) { setOwnText(&TradeTexts::id, &Rare::id, std::move(v)); }
  const std::string& getPayload() const noexcept { return rare_ ? rare_->payload : kEmpty; }
  void setPayload(std::string v) { rare().payload = std::move(v); }
  const std::optional<std::string>& getEntryId() const noexcept { return *texts_->entryId; }
  void setEntryId(std::optional<std::string> v) { setOwnText(&TradeTexts::entryId, &Rare::entryId, std::move(v)); }
  const std::optional<std::string>& getType() const noexcept {
    return type_ == Text::kOther ? rare_->type : textOf(type_);
  }
  void setType(std::optional<std::string> v) { setText(type_, &Rare::type, std::move(v)); }
  const std::optional<std::string>& getStatus() const noexcept {
    return status_ == Text::kOther ? rare_->status : textOf(status_);
  }
  void setStatus(std::optional<std::string> v) { setText(status_, &Rare::status, std::move(v)); }
  bool isFilled() const noexcept { return filled_; }
  void setFilled(bool v) noexcept { filled_ = v; }
  double getPrice() const noexcept { return price_; }
  void setPrice(double v) noexcept { price_ = v; }
  double getAmount() const noexcept { return amount_; }
  void setAmount(double v) noexcept { amount_ = v; }
  double getFee() const noexcept { return fee_; }
  void setFee(double v) noexcept { fee_ = v; }
  double getTakeProfitPrice() const noexcept { return takeProfitPrice_; }
  void setTakeProfitPrice(double v) noexcept { takeProfitPrice_ = v; }
  const std::optional<std::string>& getTakeProfitId() const noexcept { return *texts_->takeProfitId; }
  void setTakeProfitId(std::optional<std::string> v) {
    setOwnText(&TradeTexts::takeProfitId, &Rare::takeProfitId, std::move(v));
  }
  const std::optional<std::string>& getTakeProfitPayload() const noexcept {
    return rare_ ? rare_->takeProfitPayload : kAbsent;
  }
  void setTakeProfitPayload(std::optional<std::string> v) { rare().takeProfitPayload = std::move(v); }
  double getStoplossPrice() const noexcept { return stoplossPrice_; }
  void setStoplossPrice(double v) noexcept { stoplossPrice_ = v; }
  const std::optional<std::string>& getStoplossId() const noexcept { return *texts_->stoplossId; }
  void setStoplossId(std::optional<std::string> v) {
    setOwnText(&TradeTexts::stoplossId, &Rare::stoplossId, std::move(v));
  }
  const std::optional<std::string>& getStoplossPayload() const noexcept {
    return rare_ ? rare_->stoplossPayload : kAbsent;
  }
  void setStoplossPayload(std::optional<std::string> v) { rare().stoplossPayload = std::move(v); }
  double getTg1Price() const noexcept { return rare_ ? rare_->tg1Price : 0.0; }
  void setTg1Price(double v) {
    if (v != 0.0 || std::signbit(v) || rare_) rare().tg1Price = v;  // -0 is kept as it is
  }
  // The bars: nullptr when absent.
  const market::Bar* getStopLossBar() const noexcept { return stopLossBar_; }
  void setStopLossBar(const std::optional<market::Bar>& v) { setStopLossBar(HeldBar::copyOf(v)); }
  void setStopLossBar(HeldBar v);
  const market::Bar* getTradeBar() const noexcept { return tradeBar_; }
  void setTradeBar(const std::optional<market::Bar>& v) { setTradeBar(HeldBar::copyOf(v)); }
  void setTradeBar(HeldBar v);
  double getPnl() const noexcept { return pnl_; }
  void setPnl(double v) noexcept { pnl_ = v; }
  bool isStoploss() const noexcept { return isStoploss_; }
  void setStoploss(bool v) noexcept { isStoploss_ = v; }
  bool isTakeProfit() const noexcept { return isTakeProfit_; }
  void setTakeProfit(bool v) noexcept { isTakeProfit_ = v; }
  int64_t getWaitingMinutes() const noexcept { return waitingMinutes_; }
  void setWaitingMinutes(int64_t v) noexcept { waitingMinutes_ = v; }
  // Never null.
  const TradeMiscPtr& getMisc() const noexcept { return misc_; }
  void setMisc(TradeMiscPtr v);

 private:
  struct NoId {
    explicit NoId() = default;
  };

 public:
  // Only this class can make a NoId: a trade made from a builder (copied or moved from it), and an exit of
  // `entry` as `createExit` makes it.
  template <typename Builder>
  Trade(NoId, Builder&& builder);
  // An exit; `withEntryId` gives it the entry's id as its `entryId`.
  Trade(NoId, const Trade& entry, HeldBar exitBar, TradeMiscPtr misc, double fee, double exitPrice,
        bool withEntryId, TradeArena* arena);
  Trade(NoId, Order&& order, TradeArena* arena);

 private:
  // The type and the status are nearly always one of the constants, which every trade then shares; any
  // other text is kept in `Rare`.
  enum class Text : uint8_t { kAbsent, kBuy, kSell, kEntry, kExit, kWaitFill, kTg1, kOther };
  // Texts that are seldom set, apart so that a trade stays small.
  struct Rare {
    // The trade's own set of texts once one of them is set alone, and its own copies of those texts.
    TradeTexts texts;
    std::optional<std::string> symbol;
    std::optional<std::string> id;
    std::optional<std::string> entryId;
    std::optional<std::string> takeProfitId;
    std::optional<std::string> stoplossId;
    // The copies of bars that no one else holds.
    std::shared_ptr<const market::Bar> tradeBar;
    std::shared_ptr<const market::Bar> stopLossBar;
    double tg1Price = 0.0;
    std::optional<std::string> botName;
    std::string payload;
    std::optional<std::string> takeProfitPayload;
    std::optional<std::string> stoplossPayload;
    std::optional<std::string> type;    // when the type is Text::kOther
    std::optional<std::string> status;  // when the status is Text::kOther
  };

  static const std::optional<std::string> kAbsent;
  static const std::optional<std::string> kEmptyText;
  static const std::optional<std::string> kDefaultSymbol;
  static const std::string kEmpty;
  // A text field refers to one of the constants above, to a text the trade's arena keeps, or to the trade's
  // own copy in `Rare`.
  using TextRef = const std::optional<std::string>*;
  static bool isConstant(TextRef text) noexcept {
    return text == &kAbsent || text == &kEmptyText || text == &kDefaultSymbol;
  }
  using TextField = TextRef TradeTexts::*;
  // The arena's memo slots for the texts of orders with empty ids and of the two kinds of exits.
  static constexpr size_t kOrderTexts = 0, kExitTexts = 1, kExitWithEntryIdTexts = 2;
  static const TradeTexts kDefaultTexts;
  // The trade's own set, made from the shared one it had.
  TradeTexts& ownTexts();
  void setOwnText(TextField field, std::optional<std::string> Rare::*own, std::optional<std::string> value);
  // A text of a trade being made, in `texts`: a constant when absent or empty, else the trade's own copy.
  void setOwnText(TradeTexts& texts, TextField field, std::optional<std::string> Rare::*own,
                  std::optional<std::string> value);
  // The same, kept by `arena` when there is one.
  void setSharedText(TradeTexts& texts, TextField field, std::optional<std::string> Rare::*own,
                     const std::optional<std::string>& value, TradeArena* arena);
  // An id given as a pointer: none for nullptr.
  void setIdText(TradeTexts& texts, TextField field, std::optional<std::string> Rare::*own, const std::string* value);
  // The texts of a trade just made: a set the arena keeps or a constant one where none is the trade's own.
  void adoptTexts(const TradeTexts& texts, TradeArena* arena);
  void setBar(const market::Bar*& field, std::shared_ptr<const market::Bar> Rare::*owner, HeldBar held);
  static constexpr std::string_view kTextNames[] = {"", BUY, SELL, ENTRY, EXIT, WAIT_FILL, TG1};
  static const std::optional<std::string>& textOf(Text text) noexcept;
  // A text other than kOther is `name`; the engine's own constants are known by their address.
  static bool isKnown(Text text, std::string_view name) noexcept {
    if (text == Text::kAbsent) return false;
    const std::string_view known = kTextNames[static_cast<size_t>(text)];
    return (known.data() == name.data() && known.size() == name.size()) || known == name;
  }
  Rare& rare();
  void setText(Text& text, std::optional<std::string> Rare::*other, std::optional<std::string> value);
  void setText(Text& text, std::optional<std::string> Rare::*other, std::string_view value);
  static Text knownText(std::string_view value) noexcept;
  int64_t tradeTimeMillisOfBar() const;
  class Store;
  static const std::shared_ptr<void>* storeOf(const TradeAllocator& allocator);
  TradePtr createExit(HeldBar exitBar, TradeMiscPtr misc, double fee, double exitPrice, bool withEntryId,
                      const TradeAllocator& allocator) const;
  // A trade just made in the store of `arena`. Such a trade owns nothing (no `Rare`, notes of the same arena
  // without a count) until it notes otherwise, so that its store may drop it without a visit.
  void joinStore(TradeArena& arena) noexcept;
  // Before a trade of a store comes to own something: through its notes, which come from its own arena as
  // long as it owns nothing.
  void noteOwning() noexcept;

  // What the account and the figures read of every trade first, beside the trade's counts.
  int64_t tradeBarMillis_ = market::BarValues::kNoMillis;
  double pnl_ = 0.0;
  double fee_ = 0.0;
  Text type_ = Text::kAbsent;
  Text status_ = Text::kAbsent;
  bool filled_ = false;
  bool isStoploss_ = false;
  bool isTakeProfit_ = false;
  bool inStore_ = false;
  double price_ = 0.0;
  double amount_ = 0.0;
  double takeProfitPrice_ = 0.0;
  double stoplossPrice_ = 0.0;
  const market::Bar* tradeBar_ = nullptr;
  const market::Bar* stopLossBar_ = nullptr;
  int64_t waitingMinutes_ = 120;
  const TradeTexts* texts_ = &kDefaultTexts;
  TradeMiscPtr misc_;
  std::unique_ptr<Rare> rare_;
};

// Chainable builder. `build` overwrites every field of the new trade from the builder, the id included: a
// builder never given an id yields a trade without id. The trade shares the builder's misc map. A builder
// that is done with (`std::move(builder).build()`) hands its texts and bars over instead of copying them.
class Trade::TradeBuilder {
 public:
  static TradeBuilder createTrade() { return TradeBuilder(); }

  TradeBuilder& withBotName(std::string v) { botName_ = std::move(v); return *this; }
  TradeBuilder& withSymbol(std::optional<std::string> v) { symbol_ = std::move(v); return *this; }
  TradeBuilder& withId(std::string v) { id_ = std::move(v); return *this; }
  TradeBuilder& withEntryId(std::optional<std::string> v) { entryId_ = std::move(v); return *this; }
  TradeBuilder& withType(std::string v) { type_ = std::move(v); return *this; }
  TradeBuilder& withStatus(std::string v) { status_ = std::move(v); return *this; }
  TradeBuilder& withFilled(bool v) { filled_ = v; return *this; }
  TradeBuilder& withPrice(double v) { price_ = v; return *this; }
  TradeBuilder& withAmount(double v) { amount_ = v; return *this; }
  TradeBuilder& withFee(double v) { fee_ = v; return *this; }
  TradeBuilder& withTakeProfitPrice(double v) { takeProfitPrice_ = v; return *this; }
  TradeBuilder& withStoplossPrice(double v) { stoplossPrice_ = v; return *this; }
  TradeBuilder& withTg1Price(double v) { tg1Price_ = v; return *this; }
  // A bar given by value is copied; a held bar is shared.
  TradeBuilder& withStopLossBar(const std::optional<market::Bar>& v) { stopLossBar_ = HeldBar::copyOf(v); return *this; }
  TradeBuilder& withTradeBar(const std::optional<market::Bar>& v) { tradeBar_ = HeldBar::copyOf(v); return *this; }
  TradeBuilder& withStopLossBar(const market::Bar& v) { stopLossBar_ = HeldBar::copyOf(v); return *this; }
  TradeBuilder& withTradeBar(const market::Bar& v) { tradeBar_ = HeldBar::copyOf(v); return *this; }
  TradeBuilder& withStopLossBar(HeldBar v) { stopLossBar_ = std::move(v); return *this; }
  TradeBuilder& withTradeBar(HeldBar v) { tradeBar_ = std::move(v); return *this; }
  TradeBuilder& withPnl(double v) { pnl_ = v; return *this; }
  TradeBuilder& withIsStoploss(bool v) { isStoploss_ = v; return *this; }
  TradeBuilder& withIsTakeProfit(bool v) { isTakeProfit_ = v; return *this; }
  TradeBuilder& withMisc(TradeMiscPtr v);
  TradeBuilder& withWaitingMinutes(int64_t v) { waitingMinutes_ = v; return *this; }
  TradeBuilder& withStoplossId(std::string v) { stoplossId_ = std::move(v); return *this; }
  TradeBuilder& withTakeProfitId(std::string v) { takeProfitId_ = std::move(v); return *this; }

  TradePtr build() const&;
  TradePtr build() &&;
  // The same, made with `allocator` (the misc map too, when the builder makes one).
  TradePtr build(const TradeAllocator& allocator) &&;

 private:
  friend class Trade;
  TradeBuilder() = default;
  template <typename Self>
  static TradePtr buildFrom(Self&& builder, const TradeAllocator& allocator);

  std::optional<std::string> botName_;
  std::optional<std::string> symbol_ = std::string("BTCUSDT");
  std::optional<std::string> id_;
  std::optional<std::string> entryId_;
  std::optional<std::string> type_;
  std::optional<std::string> status_;
  bool filled_ = false;
  double price_ = 0.0;
  double amount_ = 0.0;
  double fee_ = 0.0;
  double takeProfitPrice_ = 0.0;
  double stoplossPrice_ = 0.0;
  double tg1Price_ = 0.0;
  HeldBar stopLossBar_;
  HeldBar tradeBar_;
  double pnl_ = 0.0;
  bool isStoploss_ = false;
  bool isTakeProfit_ = false;
  // Made at the first build when none was given, then shared by every trade this builder builds.
  mutable TradeMiscPtr misc_;
  int64_t waitingMinutes_ = 120;
  std::optional<std::string> stoplossId_;
  std::optional<std::string> takeProfitId_;
};

}  // namespace marovex::engine
