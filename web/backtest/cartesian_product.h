#pragma once
// A small, general generator of the cartesian product of lists: every way to pick one element from each
// list, as an odometer whose last list turns fastest. No lists at all, or any empty list, give no element.
// The generator keeps its own copy of the lists; each iterator keeps only its positions and the element it
// returned last. An iterator belongs to one thread; a generator may hand out iterators to many.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace marovex::web {

template <class T>
class CartesianProductIterator {
 public:
  explicit CartesianProductIterator(std::shared_ptr<const std::vector<std::vector<T>>> lists)
      : lists_(std::move(lists)),
        indices(lists_->size(), 0),
        nextIndex(static_cast<int>(lists_->size()) - 1) {
    for (const auto& list : *lists_) hasEmptyList = hasEmptyList || list.empty();
  }

  bool hasNext() const noexcept { return !hasEmptyList && nextIndex >= 0; }

  // The next element as a new list; throws std::out_of_range "No more cartesian product." past the end.
  std::vector<T> next() {
    if (!hasNext()) throw std::out_of_range("No more cartesian product.");
    if (index > 0) {
      ++indices[nextIndex];
      for (size_t i = static_cast<size_t>(nextIndex) + 1; i < indices.size(); ++i) indices[i] = 0;
    }
    current.clear();
    current.reserve(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) current.push_back((*lists_)[i][indices[i]]);
    nextIndex = -1;
    for (size_t i = indices.size(); i-- > 0;) {
      if (indices[i] + 1 < (*lists_)[i].size()) {
        nextIndex = static_cast<int>(i);
        break;
      }
    }
    ++index;
    return current;
  }

  // Not supported: always throws std::logic_error.
  [[noreturn]] void remove() { throw std::logic_error("remove"); }

  // "CartesianProductIterator=[#<index>, <current>]", current as "[a, b]" or "null" before the first.
  std::string toString() const {
    std::string shown = index == 0 ? "null" : fmt::format("[{}]", fmt::join(current, ", "));
    return fmt::format("CartesianProductIterator=[#{}, {}]", index, shown);
  }

 private:
  std::shared_ptr<const std::vector<std::vector<T>>> lists_;

 public:
  // The pass's state, open for inspection.
  std::vector<size_t> indices;
  std::vector<T> current;
  int nextIndex;
  int index = 0;
  bool hasEmptyList = false;
};

// Something that hands out fresh iterators over a sequence of lists.
template <class T>
class IGenerator {
 public:
  virtual ~IGenerator() = default;
  virtual CartesianProductIterator<T> iterator() const = 0;
  // Runs `consume` on every element of a fresh iterator, in order.
  template <class Consumer>
  void stream(Consumer&& consume) const {
    CartesianProductIterator<T> it = iterator();
    while (it.hasNext()) consume(it.next());
  }
};

template <class T>
class CartesianProductGenerator : public IGenerator<T> {
 public:
  explicit CartesianProductGenerator(std::vector<std::vector<T>> lists)
      : originalVector(std::make_shared<const std::vector<std::vector<T>>>(std::move(lists))) {}

  CartesianProductIterator<T> iterator() const override { return CartesianProductIterator<T>(originalVector); }

  const std::shared_ptr<const std::vector<std::vector<T>>> originalVector;
};

struct Generator {
  template <class T>
  static CartesianProductGenerator<T> cartesianProduct(std::vector<std::vector<T>> lists) {
    return CartesianProductGenerator<T>(std::move(lists));
  }
};

}  // namespace marovex::web
