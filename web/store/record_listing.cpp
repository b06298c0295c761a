/*
 * Answers a page of backtest records from what earlier listings learned of the folder. A call
 * first tries under the shared lock, where pageOf gives up with none as soon as it would have to
 * change an entry; it then takes the lock alone, brings the entries up to date with refresh and
 * answers from those. entries_ holds the files in folder order, order_ indexes into it for the
 * listing order, and the parsed records are kept apart by file name.
 */
#include "web/store/record_listing.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "common/file_util.h"
#include "common/logging.h"
#include "common/settings.h"
#include "web/store/paging.h"
#include "web/store/store_files.h"

namespace marovex::web {

namespace fs = std::filesystem;

namespace {

// File time stamps move in clock ticks of a few milliseconds: a folder changed this shortly before it was
// listed may change again without a new stamp, so it is listed again next time.
constexpr int64_t kRacyNanos = 100'000'000;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = common::getLogger("marovex.web.db.BackTestCollection");
  return instance;
}

void logUnreadable(const fs::path& file, const std::exception& e) {
  logger()->error("{}", store_files::lineWithFailure("Error when read backtest : " + fs::absolute(file).string(), e));
}

// The stamp of the file, or none when it is gone.
std::optional<RunListStamp> stampIfPresent(const fs::path& file) {
  try {
    return stampOf(file);
  } catch (const std::system_error& e) {
    // A parent that is not a directory also means that no such file exists; other failures go on
    // to the caller, so they do not pass for a removed file.
    if (e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory) return std::nullopt;
    throw;
  }
}

bool unfinished(const BackTest& record) {
  const BackTestStatus status = record.getStatus();
  return status == BackTestStatus::RUNNING || status == BackTestStatus::WAITING;
}

}  // namespace

RecordListing::RecordListing() : records_({1024, 100'000, std::chrono::minutes(10)}) {}

RecordListing& RecordListing::shared() {
  static RecordListing instance;
  return instance;
}

void RecordListing::clear() {
  std::lock_guard lock(mutex_);
  listed_ = false;
  entries_.clear();
  order_.clear();
  records_.invalidateAll();
}

std::vector<RecordListing::Record> RecordListing::page(std::string_view folderName, int32_t page, int32_t pageSize,
                                                       const Settle& settle) {
  const fs::path folder = store_files::folder(folderName);
  const size_t keptBytes = common::megabytesSetting(CACHE_MB_SETTING, DEFAULT_CACHE_MB);
  // The setting is read anew for each page. Every kept record weighs at least sizeof(Parsed), so a
  // limit of 1 has no room for any.
  records_.setMaximumWeight(keptBytes == 0 ? 1 : keptBytes);
  {
    // Listings of an unchanged folder run side by side; any change waits for the others and goes alone.
    std::shared_lock lock(mutex_);
    if (folder == folder_ && listed_ && !racy_) {
      const std::optional<RunListStamp> folderStamp = stampIfPresent(folder);
      if (folderStamp && *folderStamp == folderStamp_) {
        if (auto answer = pageOf(folder, page, pageSize, settle, false)) return std::move(*answer);
      }
    }
  }
  // Another thread may have listed the folder between the two locks, so refresh compares the
  // stamps again before it does any work.
  std::unique_lock lock(mutex_);
  if (!refresh(folderName, folder)) return {};
  // With changes allowed pageOf has no path that gives none, so the result can be taken without a
  // check.
  return std::move(*pageOf(folder, page, pageSize, settle, true));
}

std::optional<std::vector<RecordListing::Record>> RecordListing::pageOf(const fs::path& folder, int32_t page,
                                                                        int32_t pageSize, const Settle& settle,
                                                                        bool mayChange) {
  // Abandoned backtests are marked before any page is taken, as a listing of every record would.
  std::unordered_set<uint32_t> leftOut;
  bool reorder = false;
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (!entry.readable || !entry.unfinished) continue;
    const fs::path file = folder / entry.name;
    const Record record = recordOf(folder, entry);
    if (!record) {
      if (!mayChange) return std::nullopt;
      leftOut.insert(i);
      continue;
    }
    Record settled;
    try {
      settled = settle(file, record);
    } catch (const std::exception& e) {
      logUnreadable(file, e);
      leftOut.insert(i);
      continue;
    }
    // Compared by pointer: settle hands back the very record it was given when nothing was to be
    // done, and another object counts as saved.
    if (settled == record) continue;
    if (!mayChange) return std::nullopt;  // the file was saved: the folder changed
    const std::optional<RunListStamp> stamp = stampIfPresent(file);
    if (!stamp) {
      listed_ = false;
      continue;
    }
    reorder = reorder || settled->getPriority() != entry.priority;
    entry.stamp = *stamp;
    entry.priority = settled->getPriority();
    entry.unfinished = unfinished(*settled);
    // Kept under the stamp of the file as just saved, so the page below need not parse it again.
    records_.put(entry.name, std::make_shared<const Parsed>(Parsed{*stamp, settled}), sizeof(Parsed) + 4 * stamp->size);
  }
  if (reorder) sortEntries();

  std::vector<uint32_t> visible;
  const std::vector<uint32_t>* listed = &order_;
  if (!leftOut.empty()) {
    visible.reserve(order_.size());
    for (const uint32_t i : order_) {
      if (!leftOut.contains(i)) visible.push_back(i);
    }
    listed = &visible;
  }
  // Cut after the left-out records are gone, so they take no places on the page.
  const PageRange range = pageRange(listed->size(), page, pageSize);
  std::vector<Record> answer;
  answer.reserve(range.to - range.from);
  for (size_t at = range.from; at < range.to; ++at) {
    Entry& entry = entries_[(*listed)[at]];
    const fs::path file = folder / entry.name;
    // Looked at every time: a record rewritten in place keeps the folder's stamp.
    const std::optional<RunListStamp> stamp = stampIfPresent(file);
    if (!stamp || *stamp != entry.stamp) {
      if (!mayChange) return std::nullopt;
      if (!stamp) {
        listed_ = false;
        continue;
      }
      Entry now = entryOf(file, *stamp, nullptr);
      // The order is left as it is for this answer; clearing listed_ makes the next call list and
      // sort again.
      if (now.priority != entry.priority || !now.readable) listed_ = false;  // in order again next time
      entry = std::move(now);
    }
    if (!entry.readable) continue;
    if (Record record = recordOf(folder, entry)) answer.push_back(std::move(record));
  }
  return answer;
}

bool RecordListing::refresh(std::string_view folderName, const fs::path& folder) {
  // The kept records are keyed by file name alone, so one of the former folder could answer for a
  // file of the same name here.
  if (folder != folder_) {
    folder_ = folder;
    listed_ = false;
    entries_.clear();
    order_.clear();
    records_.invalidateAll();
  }
  // Taken before the files are listed: a file added in between then leaves folderStamp_ older than
  // the folder, and the next call lists again.
  const std::optional<RunListStamp> folderStamp = [&]() -> std::optional<RunListStamp> {
    try {
      return stampIfPresent(folder);
    } catch (...) {
      store_files::rethrowAsStoreError("Cannot list", folder);
    }
  }();
  if (folderStamp && listed_ && !racy_ && *folderStamp == folderStamp_) return true;

  const auto files = store_files::listFiles(folderName, ".bt");
  if (!files || !folderStamp) {
    listed_ = false;
    entries_.clear();
    order_.clear();
    return false;
  }
  std::unordered_map<std::string, uint32_t> known;
  known.reserve(entries_.size());
  for (uint32_t i = 0; i < entries_.size(); ++i) known.emplace(entries_[i].name, i);
  std::vector<Entry> entries;
  entries.reserve(files->size());
  for (const fs::path& file : *files) {
    std::optional<RunListStamp> stamp;
    try {
      stamp = stampIfPresent(file);
    } catch (const std::exception& e) {
      logUnreadable(file, e);
      continue;
    }
    if (!stamp) continue;  // removed since the folder was listed
    const auto it = known.find(file.filename().string());
    // entries_ must stay whole until the loop ends, since unchanged files copy their entry from
    // it.
    entries.push_back(entryOf(file, *stamp, it == known.end() ? nullptr : &entries_[it->second]));
  }
  entries_ = std::move(entries);
  sortEntries();
  folderStamp_ = *folderStamp;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // A folder changed 40 ms before this moment is racy, one changed 200 ms before is not; a stamp
  // ahead of the clock gives a negative difference and counts as racy too.
  racy_ = now - std::max(folderStamp->modifiedNanos, folderStamp->changedNanos) < kRacyNanos;
  listed_ = true;
  return true;
}

RecordListing::Entry RecordListing::entryOf(const fs::path& file, const RunListStamp& stamp, const Entry* known) {
  // This holds for unreadable files as well: they are not parsed or logged again until their stamp
  // changes.
  if (known != nullptr && known->stamp == stamp) return *known;
  Entry entry;
  entry.name = file.filename().string();
  entry.stamp = stamp;
  // Not kept: a first listing reads every record, and only pages are worth their memory.
  if (const Record record = read(file, stamp, false)) {
    entry.readable = true;
    entry.priority = record->getPriority();
    entry.unfinished = unfinished(*record);
  }
  return entry;
}

RecordListing::Record RecordListing::read(const fs::path& file, const RunListStamp& stamp, bool keep) {
  try {
    const std::string text = common::readWholeFile(file);
    Record record = BackTest::fromJson(text);
    if (keep) {
      records_.put(file.filename().string(), std::make_shared<const Parsed>(Parsed{stamp, record}),
                   sizeof(Parsed) + 4 * text.size());
    }
    return record;
  } catch (const std::exception& e) {
    logUnreadable(file, e);
    return nullptr;
  }
}

RecordListing::Record RecordListing::recordOf(const fs::path& folder, const Entry& entry) {
  // A kept record is used only under the stamp the entry has; where it was parsed from another
  // state of the file, the file is read again and the record replaced.
  if (const auto kept = records_.getIfPresent(entry.name); kept && *kept && (*kept)->stamp == entry.stamp) {
    return (*kept)->record;
  }
  return read(folder / entry.name, entry.stamp, true);
}

// Sorts indexes, not entries, so positions in entries_ hold. Priorities 5, 9, 5 give the order 1,
// 0, 2: the equal ones keep folder order, which needs the stable sort.
void RecordListing::sortEntries() {
  order_.clear();
  order_.reserve(entries_.size());
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].readable) order_.push_back(i);
  }
  std::stable_sort(order_.begin(), order_.end(),
                   [&](uint32_t a, uint32_t b) { return entries_[a].priority > entries_[b].priority; });
}

}  // namespace marovex::web
