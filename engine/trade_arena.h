#pragma once
// Memory for the trades of one backtest run and their notes. A run makes thousands of small objects that all
// live until its result is built; an arena hands them out in order from large blocks of its own and gives
// the blocks back all at once. The run holds the arena open through the handle `open` gives; the arena ends
// when that handle is gone and so is the last object made from it (every such object is counted when it is
// made and when it is dropped, and its allocator refers to the arena without holding a count of its own).
// Objects are made from an arena on one thread at a time, the thread that drops the handle among them; they
// may be dropped on any thread.
//
// A thread keeps the blocks of the arenas that end on it (up to `kKeptBytesPerThread`) and hands them to
// its next arenas: a worker that runs one backtest after another reuses memory it has already touched
// instead of mapping fresh pages for every run and giving them back at its end.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace marovex::engine {

// The texts of a trade that may refer to texts kept elsewhere, as one set: trades with the same texts share
// one set instead of holding five pointers each.
struct TradeTexts {
  const std::optional<std::string>* symbol;
  const std::optional<std::string>* id;
  const std::optional<std::string>* entryId;
  const std::optional<std::string>* takeProfitId;
  const std::optional<std::string>* stoplossId;
  friend bool operator==(const TradeTexts&, const TradeTexts&) = default;
};

class TradeArena {
 public:
  static constexpr size_t kBlockBytes = 64 * 1024;
  static constexpr size_t kKeptBytesPerThread = 512 * 1024 * 1024;

  // A new arena, open while the handle lives.
  static std::shared_ptr<TradeArena> open();

  TradeArena(const TradeArena&) = delete;
  TradeArena& operator=(const TradeArena&) = delete;

  // Memory for one object, counted until `release`. Throws std::bad_alloc when the size cannot be had.
  void* allocate(size_t bytes, size_t alignment) {
    if (closed_.load(std::memory_order_relaxed)) [[unlikely]] {
      live_.fetch_add(1, std::memory_order_relaxed);
    } else {
      ++madeWhileOpen_;
    }
    const size_t pad = padding(next_, alignment);
    if (next_ == nullptr || pad > left_ || bytes > left_ - pad) return allocateFromNewBlock(bytes, alignment);
    std::byte* at = next_ + pad;
    next_ = at + bytes;
    left_ -= pad + bytes;
    return at;
  }
  // One object made from the arena is gone; the last one ends a closed arena. Any thread.
  void release() noexcept {
    if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // A copy of `text` that lives as long as the arena, for the trades made from it to share; the same copy
  // again while the same text keeps coming.
  const std::optional<std::string>* keepText(const std::optional<std::string>& text) {
    if (!texts_.empty() && (&texts_.front() == &text || texts_.front() == text)) return &texts_.front();
    return &texts_.emplace_front(text);
  }
  // A copy of `texts` that lives as long as the arena; the same copy again for the same texts while a run's
  // few kinds of trades keep coming.
  const TradeTexts* keepTexts(const TradeTexts& texts) {
    int looked = 0;
    for (const TradeTexts& kept : textSets_) {
      if (kept == texts) return &kept;
      if (++looked == kTextSetsLooked) break;
    }
    return &textSets_.emplace_front(texts);
  }
  // What the texts of the last trade made alike from the arena came to (`key` says alike to what), for the
  // next one to take without working them out again: one slot for each kind of trade.
  struct TextsMemo {
    const void* key = nullptr;
    const TradeTexts* texts = nullptr;
  };
  static constexpr size_t kTextsMemos = 3;
  TextsMemo& textsMemo(size_t kind) noexcept { return textsMemos_[kind]; }
  // A few objects the arena holds while it is open, for the objects made from it to share: once the handle
  // is gone, each lives on only as long as they share it. Empty once closed.
  static constexpr size_t kOpenObjects = 2;
  std::shared_ptr<void>& openObject(size_t kind) noexcept { return openObjects_[kind]; }
  bool isOpen() const noexcept { return !closed_.load(std::memory_order_relaxed); }
  // An object of the shared object `kind` (a store of objects made while open) owns something to free: that
  // store ends its objects one by one instead of dropping them with their memory. Any thread.
  void noteOwning(size_t kind) noexcept { owning_[kind].store(true, std::memory_order_relaxed); }
  bool isOwning(size_t kind) const noexcept { return owning_[kind].load(std::memory_order_relaxed); }
  // Keeps `object` alive as long as the arena: what the objects made from it refer to without holding.
  void keepAlive(std::shared_ptr<const void> object) { keptAlive_.push_back(std::move(object)); }

  // The bytes of kept blocks handed out again so far, by every thread (for measurements).
  static uint64_t reusedBlockBytes() noexcept;

 private:
  // While open, the count holds this much on top of the objects counted at closing: none of them can end the
  // arena before its handle is gone.
  static constexpr int64_t kOpen = int64_t{1} << 62;
  static constexpr int kTextSetsLooked = 4;

  TradeArena() = default;
  ~TradeArena();
  // The handle is gone.
  void close() noexcept;

  // The bytes to skip from `at` to the next multiple of `alignment`.
  static size_t padding(const std::byte* at, size_t alignment) noexcept {
    return (alignment - reinterpret_cast<uintptr_t>(at) % alignment) % alignment;
  }

  void* allocateFromNewBlock(size_t bytes, size_t alignment);

  std::atomic<int64_t> live_{kOpen};
  std::atomic<bool> closed_{false};
  int64_t madeWhileOpen_ = 0;  // counted into live_ at closing, so that making an object takes no atomic step
  std::vector<std::unique_ptr<std::byte[]>> blocks_;  // of kBlockBytes each
  std::vector<std::unique_ptr<std::byte[]>> largeBlocks_;  // one object each, never kept
  std::forward_list<std::optional<std::string>> texts_;
  std::forward_list<TradeTexts> textSets_;
  std::vector<std::shared_ptr<const void>> keptAlive_;
  std::shared_ptr<void> openObjects_[kOpenObjects];
  std::atomic<bool> owning_[kOpenObjects]{};
  TextsMemo textsMemos_[kTextsMemos];
  std::byte* next_ = nullptr;
  size_t left_ = 0;
};

// The allocator for std::allocate_shared and the containers inside the objects: memory from the arena, or
// from the heap when it has none. It refers to the arena without keeping it: the memory it hands out does.
template <typename T>
class ArenaAllocator {
 public:
  using value_type = T;

  ArenaAllocator() noexcept = default;
  // The arena must be open (its handle held) while objects are made with this allocator.
  explicit ArenaAllocator(const std::shared_ptr<TradeArena>& arena) noexcept : arena_(arena.get()) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(size_t n) {
    if (!arena_) return std::allocator<T>().allocate(n);
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (!arena_) {
      std::allocator<T>().deallocate(p, n);
    } else {
      arena_->release();  // an arena gives its memory back all at once
    }
  }

  TradeArena* arena() const noexcept { return arena_; }

  template <typename U>
  friend bool operator==(const ArenaAllocator& a, const ArenaAllocator<U>& b) noexcept {
    return a.arena_ == b.arena();
  }

 private:
  TradeArena* arena_ = nullptr;
};

// What makes trades and their notes: from an arena, or (made without one) from the heap.
using TradeAllocator = ArenaAllocator<std::byte>;

}  // namespace marovex::engine
