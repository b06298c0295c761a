#pragma once
// Counts heap allocations of the whole process by replacing the global operator new, and GMP's through its
// memory hooks. Include it in exactly one translation unit of a benchmark binary.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <gmp.h>

namespace marovex::bench {

inline std::atomic<uint64_t> allocationCount{0};
inline std::atomic<uint64_t> allocatedBytes{0};

struct AllocationSnapshot {
  uint64_t count = allocationCount.load(std::memory_order_relaxed);
  uint64_t bytes = allocatedBytes.load(std::memory_order_relaxed);
  uint64_t countSince() const { return allocationCount.load(std::memory_order_relaxed) - count; }
  uint64_t bytesSince() const { return allocatedBytes.load(std::memory_order_relaxed) - bytes; }
};

inline void* countedAllocate(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

inline void* gmpAllocate(std::size_t size) { return countedAllocate(size); }
inline void* gmpReallocate(void* p, std::size_t, std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  return std::realloc(p, size);
}
inline void gmpFree(void* p, std::size_t) { std::free(p); }

// Big coefficients allocate inside GMP; route them through the same counters.
inline const bool gmpCounted = [] {
  mp_set_memory_functions(gmpAllocate, gmpReallocate, gmpFree);
  return true;
}();

}  // namespace marovex::bench

void* operator new(std::size_t size) { return marovex::bench::countedAllocate(size); }
void* operator new[](std::size_t size) { return marovex::bench::countedAllocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
