#pragma once
// The recent sort orders of run lists, so that paging through one backtest's runs by one sort reads only
// each page's lines instead of parsing the whole list again. An entry is the list's line places in sorted
// order (not the runs), keyed by the run list's path, the sort field and direction, and valid only for the
// file it was read from: the same device, inode, size, modification and change times. A list that grew, was
// cut or was replaced by another file (even of the same size and modification time) is a miss.
//
// Process-wide (shared()), bounded to a few entries, the least recently used one dropped first; an entry
// costs 16 bytes per run, so 8 entries of 100,000 runs hold about 13 MB. Thread-safe; entries are immutable.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/expiring_cache.h"

namespace marovex::web {

// What a run list file was when it was looked at.
struct RunListStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNanos = 0;
  int64_t changedNanos = 0;

  bool operator==(const RunListStamp&) const = default;
  bool sameFile(const RunListStamp& other) const { return device == other.device && inode == other.inode; }
};

// The stamp of the file at `path`; throws std::system_error (ENOENT when there is none).
RunListStamp stampOf(const std::filesystem::path& path);

// Where one run line lies in its run list, without its line end.
struct RunLine {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// A run list's lines in sorted order, and the file they were read from.
struct SortedRunLines {
  RunListStamp stamp;
  std::vector<RunLine> lines;
};

class RunOrderCache {
 public:
  static constexpr size_t kEntries = 8;

  RunOrderCache();

  // The order stored for this list and sort, if it was read from the file `stamp` describes.
  std::shared_ptr<const SortedRunLines> find(const std::filesystem::path& runList, std::string_view field, bool ascending,
                                             const RunListStamp& stamp);
  void put(const std::filesystem::path& runList, std::string_view field, bool ascending,
           std::shared_ptr<const SortedRunLines> sorted);
  void clear();

  static RunOrderCache& shared();

 private:
  common::ExpiringCache<std::string, std::shared_ptr<const SortedRunLines>> cache_;
};

}  // namespace marovex::web
