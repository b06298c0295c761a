#pragma once
// Giving freed heap memory back to the system. glibc keeps what a thread frees in that thread's arena for
// later use, so after a job or a burst of large answers the program would stay at its peak for good.
// `returnFreeMemory` hands every arena's free pages back at once; `FreeMemoryReturner` does it at a fixed
// rate on a thread of its own, and `limitArenas` caps how many arenas threads spread over (call it before
// the program starts threads). Elsewhere than on glibc these do nothing. Thread-safe.

#include <chrono>
#include <cstddef>

#include "common/fixed_rate_task.h"

namespace marovex::common {

// Returns the free pages of every arena to the system; answers whether any went back.
bool returnFreeMemory() noexcept;

// At most `arenas` malloc arenas (at least 1) for all threads together.
void limitArenas(int arenas) noexcept;

class FreeMemoryReturner {
 public:
  explicit FreeMemoryReturner(std::chrono::nanoseconds period);

 private:
  FixedRateTask task_;
};

}  // namespace marovex::common
