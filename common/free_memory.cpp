/*
 * Wraps glibc's heap trimming and arena limit, and repeats the trimming through a FixedRateTask.
 */
#include "common/free_memory.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace marovex::common {

bool returnFreeMemory() noexcept {
#if defined(__GLIBC__)
  return ::malloc_trim(0) != 0;
#else
  return false;
#endif
}

// The floor of 1 matters because glibc reads 0 as no fixed limit.
void limitArenas(int arenas) noexcept {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, std::max(1, arenas));
#else
  (void)arenas;
#endif
}

FreeMemoryReturner::FreeMemoryReturner(std::chrono::nanoseconds period)
    : task_("free memory returner", period, [] { returnFreeMemory(); }) {}

}  // namespace marovex::common
