#pragma once
// The parameter combinations of one backtest, one run each: every way to pick one candidate value per
// parameter, in product order (the last parameter turning fastest, as an odometer). The grid keeps only the
// parameters' value lists and makes combination i, a whole map of every parameter in the parameters' order,
// when it is asked for: a parameter with a single value is held once, not once in each of a million
// combinations. No parameters, or one without values, give no combination. An immutable value; any thread.

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "web/document/ordered_map.h"

namespace marovex::web {

class ParameterGrid {
 public:
  ParameterGrid() = default;
  // `values[k]` are the candidate values of `names[k]`; throws std::invalid_argument when the two differ in
  // length or the combinations would not fit a size_t.
  ParameterGrid(std::vector<std::string> names, std::vector<std::vector<std::string>> values);

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  size_t parameterCount() const noexcept { return names_.size(); }

  // Combination `index` (below size()); throws std::out_of_range past the end.
  OrderedMap at(size_t index) const;

  // Walks the combinations in order, each made as it is reached.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = OrderedMap;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = OrderedMap;

    const_iterator(const ParameterGrid* grid, size_t index) noexcept : grid_(grid), index_(index) {}
    OrderedMap operator*() const { return grid_->at(index_); }
    const_iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    bool operator==(const const_iterator& other) const noexcept { return index_ == other.index_; }

   private:
    const ParameterGrid* grid_;
    size_t index_;
  };
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, size_}; }

 private:
  std::vector<std::string> names_;
  std::vector<std::vector<std::string>> values_;
  size_t size_ = 0;
};

}  // namespace marovex::web
