#pragma once
// What the listings ask a worker: whether it holds a job (backtest or live run) of an ident in memory or has
// it queued. A worker answers true from before its first save of the job, so that a listing never takes a
// job it has accepted for an abandoned one. Implementations are called from HTTP threads and must be
// thread-safe.

#include <string_view>

namespace marovex::web {

class HeldIdents {
 public:
  virtual ~HeldIdents() = default;
  virtual bool holds(std::string_view ident) const = 0;
};

}  // namespace marovex::web
