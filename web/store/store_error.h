#pragma once
// A store's file could not be written or read back: an I/O failure, a damaged block, or text that is not
// the expected document. Thrown with the underlying failure nested (std::throw_with_nested) and its message
// appended to this one, which names the file.

#include <stdexcept>

namespace marovex::web {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read names something the store does not hold: no such file, or a place that lies outside it.
class NotStoredError : public StoreError {
 public:
  using StoreError::StoreError;
};

}  // namespace marovex::web
