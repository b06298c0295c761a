/*
 * Saves, looks up and lists live-run records, with the record's own JSON form as the file's
 * content. A save builds the text and replaces the file under the lock of its ident. A listing
 * reads every file, settles the statuses, sorts and only then cuts the page, so a run left RUNNING
 * is rewritten even when its page was not asked for. That rewrite goes through save and so takes
 * the same lock.
 */
#include "web/store/online_collection.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/number_text.h"
#include "common/key_locks.h"
#include "common/logging.h"
#include "web/store/ident_guard.h"
#include "web/store/paging.h"
#include "web/store/store_error.h"
#include "web/store/store_files.h"

namespace marovex::web {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolder = "online";

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = common::getLogger("marovex.web.db.OnlineCollection");
  return instance;
}

// Shared by all store objects: a lock held in the object would not keep two of them from writing
// the same ident at once.
common::KeyLocks<>& onlineLocks() {
  static common::KeyLocks<> locks;
  return locks;
}

// Reading and parsing fail alike from here: both leave as a store error carrying the path, which
// the listing logs and the lookup passes on.
Online readRecord(const fs::path& path) {
  try {
    return Online::fromJson(common::readWholeFile(path));
  } catch (...) {
    store_files::rethrowAsStoreError("Cannot read live run", path);
  }
}

// The note of a run that was live when an earlier start of the program ended without seeing it to its end.
std::string leftLiveNote(const Online& online) {
  // Rows are walked as stored: an entry replaces the one before it, and an exit with no open entry
  // is passed over. An entry of 0.5 followed by an exit of 0.2 leaves 0.3 open; a further exit of
  // 0.3 brings that under 0.5 x 1e-9 and closes it.
  const TradePointDto* open = nullptr;
  double left = 0;  // of the open entry: an exit may have closed only a part of it
  const auto rows = online.getTradePointDtos();
  if (rows) {
    for (const TradePointDto& row : *rows) {
      if (row.getStatus() == "entry") {
        open = &row;
        left = row.getAmount();
      }
      if (row.getStatus() == "exit" && open) {
        left -= row.getAmount();
        // The amounts are written rounded: what is left of a whole exit is no more than rounding.
        if (left <= open->getAmount() * 1e-9) open = nullptr;
      }
    }
  }
  std::string note =
      "The workbench stopped while this run was live, without seeing it to its end; nothing watches its orders "
      "any more";
  if (!open) return note + ". By its trade rows no position was open";
  const auto text = [](const std::optional<std::string>& value) { return value.value_or("null"); };
  const auto& request = online.getOnlineRequest();
  const std::string amount =
      left < open->getAmount()
          ? fmt::format("{} (the rest of {})", common::shortestText(left), common::shortestText(open->getAmount()))
          : common::shortestText(open->getAmount());
  return note + fmt::format(". By its trade rows a position may still be open at the exchange: {} {} {} entered at "
                            "{} by order {}, stop-loss order {}, take-profit order {}. Check the account",
                            text(open->getType()), amount,
                            request ? text(request->getCoin()) : "null", text(open->getPrice()),
                            text(open->getOrderId()), text(open->getStoplossOrderId()),
                            text(open->getTakeProfitOrderId()));
}

}  // namespace

void OnlineCollection::save(const Online& online) {
  const std::string& ident = store_files::identText(online.getIdent());
  const fs::path path = store_files::fileOf(kFolder, ident, ".ol");
  const auto lock = onlineLocks().lockFor(ident);
  std::lock_guard guard(*lock);
  const std::string text = online.toJson();  // serialised under the lock, so the later save writes the later state
  // The text is made before this block, so a record with no JSON form reaches the caller as its
  // own exception and not as a store error.
  try {
    store_files::makeFolderOf(path);
    common::replaceFileAtomically(path, text);
  } catch (...) {
    store_files::rethrowAsStoreError("Cannot write live run", path);
  }
}

std::optional<Online> OnlineCollection::getOnlineById(const std::optional<std::string>& ident) {
  if (!ident || !isSafeIdent(*ident)) return std::nullopt;
  const fs::path path = store_files::fileOf(kFolder, *ident, ".ol");
  std::error_code error;
  // The error code tells a missing file, which is no record, from a folder that could not be
  // looked into, which must not pass for one.
  if (!fs::exists(path, error)) {
    if (error) throw StoreError("Cannot look for live run " + path.string() + ": " + error.message());
    return std::nullopt;
  }
  return readRecord(path);
}

std::vector<Online> OnlineCollection::getOnlineList(int32_t page, int32_t pageSize, const HeldIdents& worker) {
  requirePage(page, pageSize);
  std::vector<Online> list;
  const auto files = store_files::listFiles(kFolder, ".ol");
  if (!files) return list;
  for (const fs::path& file : *files) {
    try {
      list.push_back(readRecord(file));
    } catch (const std::exception& e) {
      logger()->error("{}", store_files::lineWithFailure("Error when read online : " + fs::absolute(file).string(), e));
    }
  }
  for (Online& online : list) {
    // Asked first: a held run is still live, and the branch below would overwrite its file with
    // ERROR.
    if (worker.holds(store_files::identText(online.getIdent()))) continue;
    if (online.getStatus() == OnlineStatus::RUNNING) {
      // Left running by an earlier start: not a success, and its orders may still be at the exchange.
      const auto& note = online.getNote();
      const std::string added = leftLiveNote(online);
      online.setNote(note && !note->empty() ? *note + "\n" + added : added);
      online.setStatus(OnlineStatus::ERROR);
      // A failed rewrite costs only the log line: the answer shows ERROR all the same, and the
      // file, still RUNNING, is tried again at the next listing.
      try {
        save(online);
      } catch (const std::exception& e) {
        logger()->error("{}", store_files::lineWithFailure(
                                  "Error when persit online : " + store_files::identText(online.getIdent()), e));
      }
      continue;
    }
    online.setStatus(online.getStatus() == OnlineStatus::ERROR ? OnlineStatus::ERROR : OnlineStatus::FINISHED);
  }
  std::stable_sort(list.begin(), list.end(), [](const Online& a, const Online& b) { return a.getStartTime() > b.getStartTime(); });
  return takePage(std::move(list), page, pageSize);
}

}  // namespace marovex::web
