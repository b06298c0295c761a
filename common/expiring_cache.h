#pragma once
// A bounded in-memory cache whose entries expire a fixed time after they were written. Beyond the maximum
// size, or beyond the maximum weight when one is set (each entry weighs what its `put` says, bytes for
// example), the entries written longest ago are evicted; an entry heavier than the whole bound is not kept
// at all. The clock is injectable (`Ticker`) so that tests can move time by hand. Values are handed out by
// copy, so keep them small (a shared_ptr to an immutable value). Thread-safe: every operation takes the
// cache's one mutex.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "common/ticker.h"

namespace marovex::common {

template <class Key, class Value, class Hash = std::hash<Key>>
class ExpiringCache {
 public:
  struct Settings {
    size_t initialCapacity = 16;
    size_t maximumSize = 100;
    std::chrono::nanoseconds expireAfterWrite = std::chrono::minutes(60);
    size_t maximumWeight = 0;  // no bound by weight when 0
  };

  explicit ExpiringCache(Settings settings,
                         std::shared_ptr<const Ticker> ticker = std::make_shared<SteadyTicker>())
      : settings_(settings), ticker_(std::move(ticker)) {
    if (settings_.maximumSize == 0) throw std::invalid_argument("cache maximum size must be positive");
    if (!ticker_) throw std::invalid_argument("cache ticker must be set");
    index_.reserve(settings_.initialCapacity);
  }

  std::optional<Value> getIfPresent(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    if (expired(*it->second)) {
      erase(it);
      return std::nullopt;
    }
    return it->second->value;
  }

  void put(const Key& key, Value value, size_t weight = 0) {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) erase(it);
    order_.push_back(Entry{key, std::move(value), ticker_->nanos(), weight});
    index_.emplace(key, std::prev(order_.end()));
    weight_ += weight;
    evictBeyondBounds();
  }

  // Changes the bound by weight (0: none), evicting at once what no longer fits.
  void setMaximumWeight(size_t maximumWeight) {
    std::lock_guard lock(mutex_);
    settings_.maximumWeight = maximumWeight;
    evictBeyondBounds();
  }

  void invalidateAll() {
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
    weight_ = 0;
  }

  // The summed weight of the entries held.
  size_t weight() const {
    std::lock_guard lock(mutex_);
    return weight_;
  }

  // Entries held, expired ones that were not yet looked at included.
  size_t size() const {
    std::lock_guard lock(mutex_);
    return index_.size();
  }

  // Replaces the clock and drops every entry, whose write times belong to the old clock.
  void setTicker(std::shared_ptr<const Ticker> ticker) {
    if (!ticker) throw std::invalid_argument("cache ticker must be set");
    std::lock_guard lock(mutex_);
    ticker_ = std::move(ticker);
    order_.clear();
    index_.clear();
    weight_ = 0;
  }

 private:
  struct Entry {
    Key key;
    Value value;
    int64_t writtenAt;
    size_t weight;
  };
  using Order = std::list<Entry>;  // oldest write first

  bool expired(const Entry& e) const { return ticker_->nanos() - e.writtenAt >= settings_.expireAfterWrite.count(); }
  void erase(typename std::unordered_map<Key, typename Order::iterator, Hash>::iterator it) {
    weight_ -= it->second->weight;
    order_.erase(it->second);
    index_.erase(it);
  }
  // Oldest write first: expired entries go too, so that what they hold is given back without a look-up.
  void evictBeyondBounds() {
    while (!order_.empty() && (expired(order_.front()) || index_.size() > settings_.maximumSize ||
                               (settings_.maximumWeight != 0 && weight_ > settings_.maximumWeight))) {
      erase(index_.find(order_.front().key));
    }
  }

  Settings settings_;
  std::shared_ptr<const Ticker> ticker_;
  mutable std::mutex mutex_;
  Order order_;
  std::unordered_map<Key, typename Order::iterator, Hash> index_;
  size_t weight_ = 0;
};

}  // namespace marovex::common
