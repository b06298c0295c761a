#include "web/store/run_order_cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

namespace marovex::web {

namespace {

int64_t nanosOf(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

// The path never holds a NUL (the ident guard refuses it), so the first NUL ends it whatever the field holds.
std::string keyOf(const std::filesystem::path& runList, std::string_view field, bool ascending) {
  std::string key = runList.native();
  key += '\0';
  key += ascending ? '+' : '-';
  key += field;
  return key;
}

}  // namespace

RunListStamp stampOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot look at " + path.string());
  }
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), static_cast<uint64_t>(info.st_size),
          nanosOf(info.st_mtim), nanosOf(info.st_ctim)};
}

// Expiry only gives back the memory of a backtest nobody pages through any more; validity is the stamp's.
RunOrderCache::RunOrderCache() : cache_({kEntries, kEntries, std::chrono::minutes(10)}) {}

std::shared_ptr<const SortedRunLines> RunOrderCache::find(const std::filesystem::path& runList, std::string_view field,
                                                          bool ascending, const RunListStamp& stamp) {
  const std::string key = keyOf(runList, field, ascending);
  std::optional<std::shared_ptr<const SortedRunLines>> found = cache_.getIfPresent(key);
  if (!found || !*found || (*found)->stamp != stamp) return nullptr;
  cache_.put(key, *found);  // written again, so the cache drops the least recently used entry first
  return std::move(*found);
}

void RunOrderCache::put(const std::filesystem::path& runList, std::string_view field, bool ascending,
                        std::shared_ptr<const SortedRunLines> sorted) {
  cache_.put(keyOf(runList, field, ascending), std::move(sorted));
}

void RunOrderCache::clear() { cache_.invalidateAll(); }

RunOrderCache& RunOrderCache::shared() {
  static RunOrderCache instance;
  return instance;
}

}  // namespace marovex::web
