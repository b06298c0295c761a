#pragma once
// The digests of the plots one backtest job has stored, so that a plot its runs draw alike (a bot's candle
// or indicator plots, the same for every combination) gets its text and MD5 once per job, not once per run.
// Plots are matched by their raw values, hashed and then compared whole and bit for bit (so 0.0 and -0.0,
// or two NaNs of different payload, count as different, as their texts may). It remembers plots until
// they hold a budget of values, then stops growing: later plots are simply digested each time.
//
// One cache belongs to one job and its ident; the job's runs share it from their threads (thread-safe).

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "web/document/chart_dto.h"

namespace marovex::web {

class PlotDigestCache {
 public:
  static constexpr size_t DEFAULT_VALUE_BUDGET = 8'000'000;  // 64 MB of values

  explicit PlotDigestCache(size_t valueBudget = DEFAULT_VALUE_BUDGET) : valueBudget_(valueBudget) {}

  // The digest remembered for a plot equal to `plot`, if any.
  std::optional<std::string> find(const PlotDto& plot) const;
  // Remembers `digest` for `plot` (a copy) unless the budget is spent or an equal plot is remembered.
  void remember(const PlotDto& plot, std::string digest);

 private:
  struct Entry {
    PlotDto plot;
    std::string digest;
  };
  const Entry* lookUp(size_t hash, const PlotDto& plot) const;

  const size_t valueBudget_;
  mutable std::mutex mutex_;
  std::unordered_multimap<size_t, Entry> entries_;
  size_t values_ = 0;
};

}  // namespace marovex::web
