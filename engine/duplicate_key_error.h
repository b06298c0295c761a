#pragma once
// Two series of one backtest that would travel or be kept under the same key (the same bar period, or the
// same whole-minute count on the wire). Raised before anything is sent or cached.

#include <stdexcept>

namespace marovex::engine {

class DuplicateKeyError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace marovex::engine
