/*
 * Counts the combinations once, at construction, and builds one on request by reading its index as
 * a number in mixed base, each digit picking a value from one list. An empty list makes the count
 * 0, so the range check in at() also keeps it from dividing by zero.
 */
#include "web/document/parameter_grid.h"

#include <stdexcept>

#include <fmt/format.h>

namespace marovex::web {

ParameterGrid::ParameterGrid(std::vector<std::string> names, std::vector<std::vector<std::string>> values)
    : names_(std::move(names)), values_(std::move(values)) {
  if (names_.size() != values_.size()) {
    throw std::invalid_argument(
        fmt::format("A parameter grid of {} names has {} value lists", names_.size(), values_.size()));
  }
  // The product over no lists would stay 1, so size_ is left at 0 instead.
  if (names_.empty()) return;
  size_t count = 1;
  for (const auto& list : values_) {
    if (__builtin_mul_overflow(count, list.size(), &count)) {
      throw std::invalid_argument("The parameter combinations are too many to count");
    }
  }
  size_ = count;
}

OrderedMap ParameterGrid::at(size_t index) const {
  if (index >= size_) throw std::out_of_range(fmt::format("Combination {} of a grid of {}", index, size_));
  // The index's digits, the last parameter's the lowest.
  std::vector<size_t> chosen(values_.size());
  // With lists of 2 and 3 values, index 4 gives 4 % 3 = 1 for the last and 4 / 3 = 1 for the
  // first.
  for (size_t k = values_.size(); k-- > 0;) {
    chosen[k] = index % values_[k].size();
    index /= values_[k].size();
  }
  OrderedMap combination;
  combination.reserve(names_.size());
  for (size_t k = 0; k < names_.size(); ++k) combination.append(names_[k], values_[k][chosen[k]]);
  return combination;
}

}  // namespace marovex::web
