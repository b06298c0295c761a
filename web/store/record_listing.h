#pragma once
// What the backtest listing knows of the record folder, kept between listings so that a page costs what
// the page needs rather than a read of every record. For each record file: its stamp (device, inode, size,
// modification and change times), its priority and whether it was stored WAITING or RUNNING, in listing
// order (priority, highest first; equal ones in folder order). Beside it, the parsed records of recent
// pages, at most MAROVEX_LISTING_CACHE_MB megabytes of them, each for at most 10 minutes.
//
// The folder is listed again only when its own stamp changed (every record write renames a file into it)
// or changed too recently for its coarse time stamps to be trusted; then only files whose stamps changed
// are read again. The files of the page answered are looked at every time, so a record rewritten in place
// is read again too. A file that cannot be parsed is logged once per change and left out.
//
// Process-wide (shared()); thread-safe: listings of an unchanged folder run side by side, a listing that
// finds a change goes alone. Records handed out are shared: read only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/expiring_cache.h"
#include "web/document/back_test.h"
#include "web/store/run_order_cache.h"

namespace marovex::web {

class RecordListing {
 public:
  using Record = std::shared_ptr<const BackTest>;
  // Given a record read as WAITING or RUNNING and its file, answers the record as it is to be listed (the
  // listing's CANCEL of an abandoned backtest saves it first); a failure leaves the record out and is logged.
  using Settle = std::function<Record(const std::filesystem::path& file, Record record)>;

  static constexpr const char* CACHE_MB_SETTING = "MAROVEX_LISTING_CACHE_MB";
  static constexpr size_t DEFAULT_CACHE_MB = 64;

  RecordListing();

  // One page of the records in the application folder's sub-folder `folderName`, newest first, `settle`
  // applied to every WAITING or RUNNING record first. No folder: an empty list for any page (the application
  // folder is made). A folder that cannot be listed is StoreError; a page outside the list std::out_of_range.
  std::vector<Record> page(std::string_view folderName, int32_t page, int32_t pageSize, const Settle& settle);

  // Forgets everything (tests and benchmarks: a cold listing).
  void clear();

  static RecordListing& shared();

 private:
  struct Entry {
    std::string name;
    RunListStamp stamp;
    int64_t priority = 0;
    bool readable = false;
    bool unfinished = false;  // read as WAITING or RUNNING
  };
  struct Parsed {
    RunListStamp stamp;
    Record record;
  };

  // The page from the entries; with `mayChange` false none where answering it would change what is known
  // (a record changed or to be cancelled), which the caller then does alone.
  std::optional<std::vector<Record>> pageOf(const std::filesystem::path& folder, int32_t page, int32_t pageSize,
                                            const Settle& settle, bool mayChange);
  // Lists the folder again when it may have changed; false when there is no folder.
  bool refresh(std::string_view folderName, const std::filesystem::path& folder);
  // The entry of the file as it is now, reading it when `stamp` is not what `known` was read from.
  Entry entryOf(const std::filesystem::path& file, const RunListStamp& stamp, const Entry* known);
  // Reads and parses the file, into the kept records with `keep`; empty (and logged) when it does not parse.
  Record read(const std::filesystem::path& file, const RunListStamp& stamp, bool keep);
  // The kept record of the entry, or the file read again.
  Record recordOf(const std::filesystem::path& folder, const Entry& entry);
  void sortEntries();

  std::shared_mutex mutex_;  // shared while answering from what is known, alone while changing it
  std::filesystem::path folder_;
  bool listed_ = false;  // entries_ reflect folder_ as of folderStamp_
  bool racy_ = false;    // the folder changed too shortly before it was listed
  RunListStamp folderStamp_;
  std::vector<Entry> entries_;  // folder order
  std::vector<uint32_t> order_;  // readable entries, listing order
  common::ExpiringCache<std::string, std::shared_ptr<const Parsed>> records_;
};

}  // namespace marovex::web
