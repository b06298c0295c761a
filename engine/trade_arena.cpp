#include "engine/trade_arena.h"

namespace marovex::engine {

void* TradeArena::allocateFromNewBlock(size_t bytes, size_t alignment) {
  // A new block. An object larger than a quarter block gets a block of its own, and the current one stays.
  const bool own = bytes > kBlockBytes / 4;
  if (own && bytes > static_cast<size_t>(-1) - alignment) throw std::bad_alloc();
  const size_t size = own ? bytes + alignment : kBlockBytes;
  blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
  std::byte* const start = blocks_.back().get();
  std::byte* const at = start + padding(start, alignment);
  if (!own) {
    next_ = at + bytes;
    left_ = size - static_cast<size_t>(next_ - start);
  }
  return at;
}

}  // namespace marovex::engine
