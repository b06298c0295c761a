#include "engine/trade.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <tuple>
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
  // getrandom may deliver fewer bytes than asked, so the loop advances by what arrived until the
  // buffer is full.
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      // A signal interrupted the call before it gave any bytes; nothing has advanced, so the same
      // request is repeated.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Can't read random bytes");
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
}

// A builder's field: moved from a builder that is done with, copied from one that stays in use.
template <typename Builder, typename Field>
decltype(auto) fromBuilder(Field& field) noexcept {
  // Builder is deduced as a reference type for an lvalue builder and as a plain type for an
  // rvalue, so the build overload that was called decides between copy and move.
  if constexpr (std::is_lvalue_reference_v<Builder>) {
    return static_cast<const Field&>(field);
  } else {
    return std::move(field);
  }
}

// Objects of one arena, in chunks from it, made while it is open and ended all at once: whoever holds the store
// keeps them all, and they have no count of their own. Made on the arena's one making thread. A store of trades holds
// notes, never the other way round, so that no store keeps itself alive.
//
// Objects that own nothing to free (no heap texts, no count held) are dropped with their memory, unvisited:
// reading a whole run's objects once more at its end costs about as much as making them did. An object notes
// on the arena (`TradeArena::noteOwning`, under the store's slot) when it comes to own something, and then the
// store ends each of its objects.
template <typename T>
class ArenaStore {
 public:
  ArenaStore(TradeArena& arena, size_t kind) : arena_(arena), kind_(kind) {}
  ArenaStore(const ArenaStore&) = delete;
  ArenaStore& operator=(const ArenaStore&) = delete;
  ~ArenaStore() {
    const bool visit = arena_.isOwning(kind_);
    for (size_t c = 0; c < chunks_.size(); ++c) {
      const size_t made = c + 1 == chunks_.size() ? usedInLast_ : kPerChunk;
      if (visit) {
        for (size_t i = 0; i < made; ++i) chunks_[c][i].~T();
      }
      arena_.release();
    }
  }

  // The store of the open arena `allocator` makes from (slot `kind`), made on first use; nullptr for the heap
  // or a closed arena.
  static const std::shared_ptr<void>* of(const TradeAllocator& allocator, size_t kind) {
    TradeArena* const arena = allocator.arena();
    if (!arena || !arena->isOpen()) return nullptr;
    std::shared_ptr<void>& store = arena->openObject(kind);
    if (!store) store = std::allocate_shared<ArenaStore>(allocator, *arena, kind);
    return &store;
  }

  // An object that lives as long as the store, held by no count of its own.
  template <typename... Args>
  static T* place(const std::shared_ptr<void>& self, Args&&... args) {
    ArenaStore& store = *static_cast<ArenaStore*>(self.get());
    if (store.usedInLast_ == kPerChunk) store.addChunk();
    T* at = store.chunks_.back() + store.usedInLast_;
    ::new (static_cast<void*>(at)) T(std::forward<Args>(args)...);
    ++store.usedInLast_;
    return at;
  }
  // Keeps `other` (another store of the arena) alive as long as this one: the first one given only.
  void keepAlso(const std::shared_ptr<void>& other) {
    if (!alsoKept_ && other) [[unlikely]] alsoKept_ = other;
  }

 private:
  // A chunk small enough to come from the arena's shared blocks.
  static constexpr size_t kPerChunk = TradeArena::kBlockBytes / 4 / sizeof(T);

  void addChunk() {
    // Room first: a chunk taken from the arena is always listed, to be given back.
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(std::max<size_t>(16, 2 * chunks_.size()));
    chunks_.push_back(static_cast<T*>(arena_.allocate(kPerChunk * sizeof(T), alignof(T))));
    usedInLast_ = 0;
  }

  TradeArena& arena_;
  const size_t kind_;
  std::vector<T*> chunks_;
  size_t usedInLast_ = kPerChunk;
  std::shared_ptr<void> alsoKept_;  // ended after this store's objects
};

constexpr size_t kTradeStore = 0, kMiscStore = 1;

}  // namespace

class Trade::Store : public ArenaStore<Trade> {
 public:
  using ArenaStore<Trade>::ArenaStore;
};

const std::shared_ptr<void>* Trade::storeOf(const TradeAllocator& allocator) {
  const std::shared_ptr<void>* store = ArenaStore<Trade>::of(allocator, kTradeStore);
  // The trades keep the notes made from the same arena.
  if (store) static_cast<ArenaStore<Trade>*>(store->get())->keepAlso(allocator.arena()->openObject(kMiscStore));
  return store;
}

std::shared_ptr<const void> Trade::keeperOf(const TradeAllocator& allocator) {
  const std::shared_ptr<void>* store = storeOf(allocator);
  return store ? *store : nullptr;
}

TradeMiscPtr TradeMisc::make(const TradeAllocator& allocator, const std::vector<Entry>* shared) {
  if (const std::shared_ptr<void>* store = ArenaStore<TradeMisc>::of(allocator, kMiscStore)) {
    // The arena's trades keep their notes alive: copying such a pointer counts nothing.
    return TradeMiscPtr(TradeMiscPtr(), ArenaStore<TradeMisc>::place(*store, allocator, shared));
  }
  return std::allocate_shared<TradeMisc>(allocator, allocator, shared);
}

void TradeMisc::noteOwning() noexcept {
  if (entries_.capacity() != 0) return;
  if (TradeArena* const from = arena()) from->noteOwning(kMiscStore);
}

void TradeMisc::put(std::string_view key, std::string value) {
  noteOwning();
  for (Entry& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  if (shared_) {
    for (const Entry& entry : *shared_) {
      if (entry.first != key) continue;
      // The shared entries become the map's own, in front of the others, before one changes.
      std::vector<Entry, ArenaAllocator<Entry>> all(entries_.get_allocator());
      all.reserve(shared_->size() + entries_.size());
      all.insert(all.end(), shared_->begin(), shared_->end());
      all.insert(all.end(), std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.end()));
      entries_.swap(all);
      shared_ = nullptr;
      put(key, std::move(value));
      return;
    }
  }
  entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(std::move(value)));
}

const std::string* TradeMisc::get(std::string_view key) const {
  for (const auto& entry : *this) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

Trade::Trade() : misc_(std::make_shared<TradeMisc>()) { setId(generateRandomId()); }

std::string Trade::generateRandomId() {
  std::string id;
  id.reserve(LENGTH);
  // Twice the bytes an id needs, so one fill nearly always suffices even after rejections; the
  // outer loop covers the rest.
  unsigned char buffer[64];
  while (id.size() < LENGTH) {
    fillRandom(buffer, sizeof buffer);
    for (unsigned char byte : buffer) {
      // 256 % 62 is 8, so the limit is 248. Without the redraw, bytes 248 to 255 would map to A to
      // H again, giving those letters 5 chances in 256 and the others 4. Byte 61 gives '9', byte
      // 62 gives 'A'.
      if (byte >= kUnbiasedLimit) continue;
      id.push_back(CHARACTERS[byte % CHARACTERS.size()]);
      if (id.size() == LENGTH) break;
    }
  }
  return id;
}

const std::optional<std::string> Trade::kAbsent;
const std::optional<std::string> Trade::kEmptyText = std::string();
const std::optional<std::string> Trade::kDefaultSymbol = std::string("BTCUSDT");
const std::string Trade::kEmpty;

// The array follows the order of Text and has no element for kOther, so callers must handle kOther
// first, as getType and getStatus do by reading Rare.
const std::optional<std::string>& Trade::textOf(Text text) noexcept {
  // Made on first use: trades may be made while other files' statics are still being made.
  static const std::array<std::optional<std::string>, 7> kTexts = {
      std::nullopt,           std::string(BUY),       std::string(SELL), std::string(ENTRY),
      std::string(EXIT),      std::string(WAIT_FILL), std::string(TG1)};
  return kTexts[static_cast<size_t>(text)];
}

Trade::Rare& Trade::rare() {
  if (!rare_) {
    noteOwning();
    rare_ = std::make_unique<Rare>();
  }
  return *rare_;
}

Trade::Text Trade::knownText(std::string_view value) noexcept {
  // The engine names its constants themselves.
  for (size_t i = 1; i < std::size(kTextNames); ++i) {
    if (kTextNames[i].data() == value.data() && kTextNames[i].size() == value.size()) return static_cast<Text>(i);
  }
  for (size_t i = 1; i < std::size(kTextNames); ++i) {
    if (kTextNames[i] == value) return static_cast<Text>(i);
  }
  return Text::kOther;
}

// The code is written last: if storing the text throws, the old code stays, and kOther is not set
// without a Rare block behind it. A known or absent value clears the text left from an earlier
// kOther.
void Trade::setText(Text& text, std::optional<std::string> Rare::*other, std::optional<std::string> value) {
  const Text known = value ? knownText(*value) : Text::kAbsent;
  if (known == Text::kOther) {
    rare().*other = std::move(value);
  } else if (rare_) {
    (*rare_).*other = std::nullopt;
  }
  text = known;
}

void Trade::setText(Text& text, std::optional<std::string> Rare::*other, std::string_view value) {
  const Text known = knownText(value);
  if (known == Text::kOther) {
    rare().*other = std::string(value);
  } else if (rare_) {
    (*rare_).*other = std::nullopt;
  }
  text = known;
}

const TradeTexts Trade::kDefaultTexts{&kDefaultSymbol, &kAbsent, &kAbsent, &kAbsent, &kAbsent};

TradeTexts& Trade::ownTexts() {
  Rare& kept = rare();
  if (texts_ != &kept.texts) {
    kept.texts = *texts_;
    texts_ = &kept.texts;
  }
  return kept.texts;
}

void Trade::setOwnText(TextField field, std::optional<std::string> Rare::*own, std::optional<std::string> value) {
  setOwnText(ownTexts(), field, own, std::move(value));
}

void Trade::setOwnText(TradeTexts& texts, TextField field, std::optional<std::string> Rare::*own,
                       std::optional<std::string> value) {
  if (!value) {
    texts.*field = &kAbsent;
  } else if (value->empty()) {
    texts.*field = &kEmptyText;
  } else {
    Rare& kept = rare();
    kept.*own = std::move(value);
    texts.*field = &(kept.*own);
    return;
  }
  if (rare_) (*rare_).*own = std::nullopt;
}

void Trade::setSharedText(TradeTexts& texts, TextField field, std::optional<std::string> Rare::*own,
                          const std::optional<std::string>& value, TradeArena* arena) {
  if (isConstant(&value)) {
    texts.*field = &value;
  } else if (arena && value && !value->empty()) {
    texts.*field = arena->keepText(value);
  } else {
    setOwnText(texts, field, own, value);
  }
}

void Trade::setIdText(TradeTexts& texts, TextField field, std::optional<std::string> Rare::*own,
                      const std::string* value) {
  if (!value) {
    texts.*field = &kAbsent;
  } else if (value->empty()) {
    texts.*field = &kEmptyText;
  } else {
    setOwnText(texts, field, own, *value);
  }
}

void Trade::adoptTexts(const TradeTexts& texts, TradeArena* arena) {
  if (rare_) {
    const Rare& kept = *rare_;
    if (texts.symbol == &kept.symbol || texts.id == &kept.id || texts.entryId == &kept.entryId ||
        texts.takeProfitId == &kept.takeProfitId || texts.stoplossId == &kept.stoplossId) {
      rare_->texts = texts;
      texts_ = &rare_->texts;
      return;
    }
  }
  if (texts == kDefaultTexts) {
    texts_ = &kDefaultTexts;
  } else if (arena) {
    texts_ = arena->keepTexts(texts);
  } else {
    rare().texts = texts;
    texts_ = &rare_->texts;
  }
}

void Trade::setBar(const market::Bar*& field, std::shared_ptr<const market::Bar> Rare::*owner, HeldBar held) {
  field = held.bar.get();
  // A bar held by nothing is kept alive by whoever made the trade.
  if (held.bar.use_count() > 0) {
    rare().*owner = std::move(held.bar);
  } else if (rare_) {
    ((*rare_).*owner).reset();
  }
}

void Trade::setTradeBar(HeldBar v) {
  tradeBarMillis_ = v.beginMillis;
  setBar(tradeBar_, &Rare::tradeBar, std::move(v));
}

void Trade::setStopLossBar(HeldBar v) { setBar(stopLossBar_, &Rare::stopLossBar, std::move(v)); }

HeldBar HeldBar::copyOf(const market::Bar& bar) {
  return HeldBar{std::make_shared<const market::Bar>(bar), market::BarValues::beginMillisOf(bar)};
}

int64_t Trade::tradeTimeMillisOfBar() const {
  if (!tradeBar_) throw std::logic_error("Trade has no trade bar");
  return tradeBar_->getBeginTime().toEpochMilli();
}

void Trade::setMisc(TradeMiscPtr v) {
  if (!v) throw std::invalid_argument("Trade misc cannot be null");
  noteOwning();  // the new notes may be counted or another arena's
  misc_ = std::move(v);
}

void Trade::joinStore(TradeArena& arena) noexcept {
  inStore_ = true;
  if (rare_ || misc_.use_count() != 0 || misc_->arena() != &arena) arena.noteOwning(kTradeStore);
}

void Trade::noteOwning() noexcept {
  if (!inStore_) return;
  if (TradeArena* const arena = misc_->arena()) arena->noteOwning(kTradeStore);
}

// As a fresh builder would make it: everything not set here keeps the builder's defaults.
Trade::Trade(NoId, const Trade& entry, HeldBar exitBar, TradeMiscPtr misc, double fee, double exitPrice,
             bool withEntryId, TradeArena* arena)
    : pnl_(entry.hasType(SELL) ? (entry.price_ - exitPrice) * entry.amount_ : (exitPrice - entry.price_) * entry.amount_),
      fee_(fee),
      type_(entry.hasType(SELL) ? Text::kBuy : Text::kSell),
      status_(Text::kExit),
      price_(exitPrice),
      amount_(entry.amount_),
      misc_(std::move(misc)) {
  // An entry whose texts are shared makes the same exits' texts as the last one did.
  const bool sharedEntryTexts = !(entry.rare_ && entry.texts_ == &entry.rare_->texts);
  TradeArena::TextsMemo* const memo =
      arena && sharedEntryTexts ? &arena->textsMemo(withEntryId ? kExitWithEntryIdTexts : kExitTexts) : nullptr;
  if (memo && memo->key == entry.texts_ && memo->texts->symbol == entry.texts_->symbol &&
      memo->texts->entryId == (withEntryId ? entry.texts_->id : &kAbsent)) {
    texts_ = memo->texts;
  } else {
    TradeTexts texts = kDefaultTexts;
    setSharedText(texts, &TradeTexts::symbol, &Rare::symbol, *entry.texts_->symbol, arena);
    if (withEntryId) {
      // The entry's id: shared where it is a constant, else copied.
      const TextRef id = entry.texts_->id;
      if (isConstant(id)) {
        texts.entryId = id;
      } else {
        setOwnText(texts, &TradeTexts::entryId, &Rare::entryId, *id);
      }
    }
    adoptTexts(texts, arena);
    if (memo && !(rare_ && texts_ == &rare_->texts)) *memo = {entry.texts_, texts_};
  }
  setTradeBar(std::move(exitBar));
}

Trade::Trade(NoId, Order&& order, TradeArena* arena)
    : filled_(order.filled),
      price_(order.price),
      amount_(order.amount),
      takeProfitPrice_(order.takeProfitPrice),
      stoplossPrice_(order.stoplossPrice),
      waitingMinutes_(order.waitingMinutes),
      misc_(std::move(order.misc)) {
  // An order with empty ids and the same symbol as the last one has its texts too.
  const bool emptyIds = order.id && order.id->empty() && order.takeProfitId && order.takeProfitId->empty() &&
                        order.stoplossId && order.stoplossId->empty();
  TradeArena::TextsMemo* const memo = arena && emptyIds ? &arena->textsMemo(kOrderTexts) : nullptr;
  if (memo && memo->key == &order.symbol) {
    texts_ = memo->texts;
  } else {
    TradeTexts texts = kDefaultTexts;
    setSharedText(texts, &TradeTexts::symbol, &Rare::symbol, order.symbol, arena);
    setIdText(texts, &TradeTexts::id, &Rare::id, order.id);
    setIdText(texts, &TradeTexts::takeProfitId, &Rare::takeProfitId, order.takeProfitId);
    setIdText(texts, &TradeTexts::stoplossId, &Rare::stoplossId, order.stoplossId);
    adoptTexts(texts, arena);
    // Only a symbol the arena keeps stays where it is for the next order.
    if (memo && !(rare_ && texts_ == &rare_->texts) && texts_->symbol == &order.symbol) *memo = {&order.symbol, texts_};
  }
  setStopLossBar(std::move(order.stopLossBar));
  setTradeBar(std::move(order.tradeBar));
  if (order.type) setText(type_, &Rare::type, *order.type);
  setText(status_, &Rare::status, order.status);
}

TradePtr Trade::makeOrder(Order order, const TradeAllocator& allocator) {
  if (!order.misc) throw std::invalid_argument("Trade misc cannot be null");
  if (const std::shared_ptr<void>* store = storeOf(allocator)) {
    // Kept as a whole with the run's trades: the pointer counts nothing.
    Trade* const made = Store::place(*store, NoId{}, std::move(order), allocator.arena());
    made->joinStore(*allocator.arena());
    return TradePtr(TradePtr(), made);
  }
  return std::allocate_shared<Trade>(allocator, NoId{}, std::move(order), allocator.arena());
}

TradePtr Trade::createExit(HeldBar exitBar, TradeMiscPtr misc, double fee, double exitPrice, bool withEntryId,
                           const TradeAllocator& allocator) const {
  if (!misc) throw std::invalid_argument("Trade misc cannot be null");
  if (const std::shared_ptr<void>* store = storeOf(allocator)) {
    Trade* const made = Store::place(*store, NoId{}, *this, std::move(exitBar), std::move(misc), fee, exitPrice,
                                     withEntryId, allocator.arena());
    made->joinStore(*allocator.arena());
    return TradePtr(TradePtr(), made);
  }
  return std::allocate_shared<Trade>(allocator, NoId{}, *this, std::move(exitBar), std::move(misc), fee, exitPrice,
                                     withEntryId, allocator.arena());
}

// The overloads taking a plain bar copy it first and then use the default allocator, so these
// exits come from the heap.
TradePtr Trade::createStopLossTrade(const market::Bar& exitBar, TradeMiscPtr misc, double fee) const {
  return createStopLossTrade(HeldBar::copyOf(exitBar), std::move(misc), fee);
}

TradePtr Trade::createTakeProfitTrade(const market::Bar& exitBar, TradeMiscPtr misc, double fee) const {
  return createTakeProfitTrade(HeldBar::copyOf(exitBar), std::move(misc), fee);
}

TradePtr Trade::createExitTrade(const market::Bar& exitBar, TradeMiscPtr misc, double fee, double exitPrice) const {
  return createExitTrade(HeldBar::copyOf(exitBar), std::move(misc), fee, exitPrice);
}

TradePtr Trade::createStopLossTrade(HeldBar exitBar, TradeMiscPtr misc, double fee,
                                    const TradeAllocator& allocator) const {
  TradePtr exit = createExit(std::move(exitBar), std::move(misc), fee, stoplossPrice_, true, allocator);
  exit->setFilled(true);
  exit->setStoploss(true);
  return exit;
}

TradePtr Trade::createTakeProfitTrade(HeldBar exitBar, TradeMiscPtr misc, double fee,
                                      const TradeAllocator& allocator) const {
  TradePtr exit = createExit(std::move(exitBar), std::move(misc), fee, takeProfitPrice_, true, allocator);
  exit->setFilled(true);
  exit->setTakeProfit(true);
  return exit;
}

TradePtr Trade::createExitTrade(HeldBar exitBar, TradeMiscPtr misc, double fee, double exitPrice,
                                const TradeAllocator& allocator) const {
  return createExit(std::move(exitBar), std::move(misc), fee, exitPrice, false, allocator);
}

std::string Trade::toString() const {
  std::string out = "Trade{type='";
  out += common::textOrNull(getType());
  out += "', status='";
  out += common::textOrNull(getStatus());
  out += "', price=";
  common::appendShortestText(out, price_);
  out += ", stopLoss=" + common::fixedText(stoplossPrice_, 3);
  out += ", profit=" + common::fixedText(takeProfitPrice_, 3);
  out += ", tg1=" + common::fixedText(getTg1Price(), 3);
  out += ", fee=" + common::fixedText(fee_, 3);
  out += ", pnl=" + common::fixedText(pnl_, 3);
  out += "}";
  return out;
}

Trade::TradeBuilder& Trade::TradeBuilder::withMisc(TradeMiscPtr v) {
  // Null is refused here because inside the builder a null map means that the first build has to
  // make one.
  if (!v) throw std::invalid_argument("Trade misc cannot be null");
  misc_ = std::move(v);
  return *this;
}

// Copies the fields from a builder that stays in use, moves them from one that is done with; every field comes
// from the builder, the id included.
template <typename Builder>
Trade::Trade(NoId, Builder&& b)
    : pnl_(b.pnl_),
      fee_(b.fee_),
      filled_(b.filled_),
      isStoploss_(b.isStoploss_),
      isTakeProfit_(b.isTakeProfit_),
      price_(b.price_),
      amount_(b.amount_),
      takeProfitPrice_(b.takeProfitPrice_),
      stoplossPrice_(b.stoplossPrice_),
      waitingMinutes_(b.waitingMinutes_),
      misc_(b.misc_) {
  setSymbol(fromBuilder<Builder>(b.symbol_));
  setId(fromBuilder<Builder>(b.id_));
  setEntryId(fromBuilder<Builder>(b.entryId_));
  setTakeProfitId(fromBuilder<Builder>(b.takeProfitId_));
  setStoplossId(fromBuilder<Builder>(b.stoplossId_));
  setTg1Price(b.tg1Price_);
  setStopLossBar(fromBuilder<Builder>(b.stopLossBar_));
  setTradeBar(fromBuilder<Builder>(b.tradeBar_));
  if (b.botName_) setBotName(fromBuilder<Builder>(b.botName_));
  setType(fromBuilder<Builder>(b.type_));
  setStatus(fromBuilder<Builder>(b.status_));
}

template <typename Self>
TradePtr Trade::TradeBuilder::buildFrom(Self&& b, const TradeAllocator& allocator) {
  // The allocator is passed twice: once to place the map object, once for the map to keep its
  // entries with. The map is stored in the builder, so even a build on a const builder writes to
  // it the first time.
  if (!b.misc_) b.misc_ = std::allocate_shared<TradeMisc>(allocator, allocator);
  return std::allocate_shared<Trade>(allocator, NoId{}, std::forward<Self>(b));
}

TradePtr Trade::TradeBuilder::build() const& { return buildFrom(*this, TradeAllocator()); }

// The builder's texts and bars are moved out, so set them again before reusing it; the numbers and
// the misc map remain.
TradePtr Trade::TradeBuilder::build() && { return buildFrom(std::move(*this), TradeAllocator()); }

TradePtr Trade::TradeBuilder::build(const TradeAllocator& allocator) && {
  return buildFrom(std::move(*this), allocator);
}

}  // namespace marovex::engine
