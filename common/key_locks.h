#pragma once
// One mutex per key, made on first use of the key and kept for the life of the map, so that every caller
// of one key shares one lock while different keys run side by side. Getting or creating a key's lock is
// one atomic step. Thread-safe.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace marovex::common {

template <class Key = std::string, class Hash = std::hash<Key>>
class KeyLocks {
 public:
  std::shared_ptr<std::mutex> lockFor(const Key& key) {
    std::lock_guard guard(mutex_);
    auto& slot = locks_[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
  }

  size_t size() const {
    std::lock_guard guard(mutex_);
    return locks_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<Key, std::shared_ptr<std::mutex>, Hash> locks_;
};

}  // namespace marovex::common
