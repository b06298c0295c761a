#include "engine/trade_arena.h"

#include <atomic>
#include <new>

namespace marovex::engine {

namespace {

using Block = std::unique_ptr<std::byte[]>;

// The blocks a thread keeps for its next arenas.
struct KeptBlocks {
  std::vector<Block> blocks;
  ~KeptBlocks();
};

// Set once the thread's kept blocks are gone: an arena that ends later on that thread (in another object's
// destructor at thread exit) frees its blocks instead. Trivially destructible, so readable to the end.
thread_local bool keptBlocksGone = false;
thread_local KeptBlocks keptBlocks;

KeptBlocks::~KeptBlocks() { keptBlocksGone = true; }

std::atomic<uint64_t> reusedBytes{0};

}  // namespace

TradeArena::~TradeArena() {
  if (keptBlocksGone) return;
  std::vector<Block>& kept = keptBlocks.blocks;
  constexpr size_t kMaxBlocks = kKeptBytesPerThread / kBlockBytes;
  if (kept.empty() && blocks_.size() <= kMaxBlocks) {
    kept = std::move(blocks_);
    return;
  }
  try {
    for (Block& block : blocks_) {
      if (kept.size() >= kMaxBlocks) break;
      kept.push_back(std::move(block));
    }
  } catch (const std::bad_alloc&) {
    // What is not kept is freed with the arena.
  }
}

std::shared_ptr<TradeArena> TradeArena::open() {
  return std::shared_ptr<TradeArena>(new TradeArena, [](TradeArena* arena) { arena->close(); });
}

void TradeArena::close() noexcept {
  closed_.store(true, std::memory_order_relaxed);
  // Counted like any object made from the arena, so dropping it here may end nothing but itself.
  for (std::shared_ptr<void>& object : openObjects_) object.reset();
  const int64_t change = madeWhileOpen_ - kOpen;
  if (live_.fetch_add(change, std::memory_order_acq_rel) + change == 0) delete this;
}

uint64_t TradeArena::reusedBlockBytes() noexcept { return reusedBytes.load(std::memory_order_relaxed); }

void* TradeArena::allocateFromNewBlock(size_t bytes, size_t alignment) {
  // A new block. An object larger than a quarter block gets a block of its own, and the current one stays.
  const bool own = bytes > kBlockBytes / 4;
  if (own) {
    if (bytes > static_cast<size_t>(-1) - alignment) throw std::bad_alloc();
    largeBlocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes + alignment));
    std::byte* const start = largeBlocks_.back().get();
    return start + padding(start, alignment);
  }
  if (!keptBlocksGone && !keptBlocks.blocks.empty()) {
    blocks_.push_back(std::move(keptBlocks.blocks.back()));
    keptBlocks.blocks.pop_back();
    reusedBytes.fetch_add(kBlockBytes, std::memory_order_relaxed);
  } else {
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlockBytes));
  }
  std::byte* const start = blocks_.back().get();
  std::byte* const at = start + padding(start, alignment);
  next_ = at + bytes;
  left_ = kBlockBytes - static_cast<size_t>(next_ - start);
  return at;
}

}  // namespace marovex::engine
