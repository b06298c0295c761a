#pragma once
// One page of a listing: page p of size s holds the items from (p - 1) x s up to s items further, cut at the
// end of the list; a page that starts at or past the end is empty. A page below 1 or a negative size throws
// std::out_of_range, whatever the list holds. Computed in 64 bits, so no page number wraps around.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace marovex::web {

struct PageRange {
  size_t from = 0;
  size_t to = 0;
};

PageRange pageRange(size_t itemCount, int32_t page, int32_t pageSize);

// Throws std::out_of_range for a page below 1 or a negative size, as pageRange does.
void requirePage(int32_t page, int32_t pageSize);

// The page's items, moved out of `items`.
template <class T>
std::vector<T> takePage(std::vector<T>&& items, int32_t page, int32_t pageSize) {
  const PageRange range = pageRange(items.size(), page, pageSize);
  return std::vector<T>(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(range.from)),
                        std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(range.to)));
}

}  // namespace marovex::web
