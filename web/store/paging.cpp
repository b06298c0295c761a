/*
 * Turns a page number and size into the half-open index range of its items; requirePage does the
 * refusing, alone for callers that check before they read.
 */
#include "web/store/paging.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace marovex::web {

void requirePage(int32_t page, int32_t pageSize) {
  if (page < 1) throw std::out_of_range(fmt::format("Page {} is out of range: pages are counted from 1", page));
  if (pageSize < 0) throw std::out_of_range(fmt::format("Page size {} is out of range: it may not be negative", pageSize));
}

PageRange pageRange(size_t itemCount, int32_t page, int32_t pageSize) {
  requirePage(page, pageSize);
  const auto count = static_cast<int64_t>(itemCount);
  // Page 2 of size 5 over 7 items starts at 5 and ends at min(10, 7) = 7.
  const int64_t from = std::min((static_cast<int64_t>(page) - 1) * pageSize, count);
  const int64_t to = std::min<int64_t>(from + pageSize, count);
  return {static_cast<size_t>(from), static_cast<size_t>(to)};
}

}  // namespace marovex::web
