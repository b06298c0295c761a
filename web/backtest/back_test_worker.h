#pragma once
// The backtest worker: expands a request's bot parameters into the runs of a backtest.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "web/document/ordered_map.h"

namespace marovex::web {

// A request whose parameters make no valid grid; the submission fails and nothing is stored.
class ParameterGridError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class BackTestWorker {
 public:
  // Larger grids are refused before any combination is built.
  static constexpr int64_t MAX_COMBINATIONS = 1'000'000;

  // Every combination of one candidate value per parameter (values: the parameter's text cut at each ",",
  // blanks kept, empty pieces at the end dropped), in product order with the last parameter varying
  // fastest; each combination maps the parameters, in the request's order, to their chosen values. No
  // parameters, or one whose text is only commas, give no combination. Throws ParameterGridError for an
  // empty value (an empty text, or an empty piece between commas) naming the parameter, and for a grid of
  // more than MAX_COMBINATIONS.
  static std::vector<OrderedMap> extractIndicatorParam(const OrderedMap& indicatorParam);
};

}  // namespace marovex::web
