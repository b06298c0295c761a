/*
 * Turns a 1-based page into a half-open index range and throws when it falls outside the items.
 */
#include "web/store/paging.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace marovex::web {

PageRange pageRange(size_t itemCount, int32_t page, int32_t pageSize) {
  const int64_t from = (static_cast<int64_t>(page) - 1) * pageSize;
  const int64_t to = std::min<int64_t>(from + pageSize, static_cast<int64_t>(itemCount));
  // With 5 items and size 5, page 2 gives the empty range 5 to 5, while page 3 starts at 10 and
  // throws.
  if (from < 0 || from > to) {
    throw std::out_of_range(fmt::format("Page {} of size {} is out of range for {} items", page, pageSize, itemCount));
  }
  return {static_cast<size_t>(from), static_cast<size_t>(to)};
}

}  // namespace marovex::web
