#pragma once
// The order of a backtest's runs by one of their fields, for the run page and sortBackTestRuns. Runs are
// added one at a time, keeping only their key, so a run list is sorted without holding its runs; order()
// answers the runs' positions in sorted order, equal values keeping the order in which they were added.
//
// Failures, raised by order() and only when two runs or more were added (nothing is compared otherwise):
// a field that is not comparable (config) or absent in a run throws std::invalid_argument "Field is not
// comparable: <name>"; a name that is no field of a run throws UnknownFieldError "Error accessing field:
// <name>" with the look-up failure nested. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web/document/back_test_run.h"

namespace marovex::web {

// A sort field that no backtest run has.
class UnknownFieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RunOrder {
 public:
  struct Field;  // an entry of the table of run fields, opaque
  // `fieldName` is the field's name, not its JSON key ("isDone", "Path").
  RunOrder(std::string_view fieldName, bool ascending);

  void add(const BackTestRun& run);
  size_t size() const noexcept { return count_; }
  std::vector<uint32_t> order() const;

 private:
  struct Unknown {};
  struct NotComparable {};
  using Keys = std::variant<Unknown, NotComparable, std::vector<double>, std::vector<int64_t>, std::vector<char>,
                            std::vector<std::string>>;

  std::string fieldName_;
  bool ascending_;
  const Field* field_;  // null for an unknown name
  Keys keys_;
  size_t count_ = 0;
  bool absentText_ = false;
};

}  // namespace marovex::web
