#pragma once
// Counts heap allocations of the whole process by replacing the global operator new, and GMP's through its
// memory hooks, and follows the bytes held at a time and their high-water mark. Include it in exactly one
// translation unit of a benchmark binary.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <gmp.h>
#include <malloc.h>

namespace marovex::bench {

inline std::atomic<uint64_t> allocationCount{0};
inline std::atomic<uint64_t> allocatedBytes{0};
inline std::atomic<int64_t> liveBytes{0};
inline std::atomic<int64_t> peakLiveBytes{0};

inline void noteHeld(void* p) {
  const auto held = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t now = liveBytes.fetch_add(held, std::memory_order_relaxed) + held;
  int64_t peak = peakLiveBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakLiveBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
inline void noteReleased(void* p) {
  if (p != nullptr) liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}
inline void countedFree(void* p) noexcept {
  noteReleased(p);
  std::free(p);
}

struct AllocationSnapshot {
  uint64_t count = allocationCount.load(std::memory_order_relaxed);
  uint64_t bytes = allocatedBytes.load(std::memory_order_relaxed);
  uint64_t countSince() const { return allocationCount.load(std::memory_order_relaxed) - count; }
  uint64_t bytesSince() const { return allocatedBytes.load(std::memory_order_relaxed) - bytes; }
};

inline void* countedAllocate(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    noteHeld(p);
    return p;
  }
  throw std::bad_alloc();
}

inline void* gmpAllocate(std::size_t size) { return countedAllocate(size); }
inline void* gmpReallocate(void* p, std::size_t, std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  noteReleased(p);
  void* moved = std::realloc(p, size);
  noteHeld(moved);
  return moved;
}
inline void gmpFree(void* p, std::size_t) { countedFree(p); }

// The most heap held at once since construction, beyond what was held then.
struct HeapPeak {
  int64_t start = [] {
    const int64_t now = liveBytes.load(std::memory_order_relaxed);
    peakLiveBytes.store(now, std::memory_order_relaxed);
    return now;
  }();
  int64_t bytes() const { return peakLiveBytes.load(std::memory_order_relaxed) - start; }
};

// Big coefficients allocate inside GMP; route them through the same counters.
inline const bool gmpCounted = [] {
  mp_set_memory_functions(gmpAllocate, gmpReallocate, gmpFree);
  return true;
}();

}  // namespace marovex::bench

void* operator new(std::size_t size) { return marovex::bench::countedAllocate(size); }
void* operator new[](std::size_t size) { return marovex::bench::countedAllocate(size); }
void operator delete(void* p) noexcept { marovex::bench::countedFree(p); }
void operator delete[](void* p) noexcept { marovex::bench::countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { marovex::bench::countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { marovex::bench::countedFree(p); }
