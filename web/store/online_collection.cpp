#include "web/store/online_collection.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "common/file_util.h"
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

common::KeyLocks<>& onlineLocks() {
  static common::KeyLocks<> locks;
  return locks;
}

Online readRecord(const fs::path& path) {
  try {
    return Online::fromJson(common::readWholeFile(path));
  } catch (...) {
    store_files::rethrowAsStoreError("Cannot read live run", path);
  }
}

}  // namespace

void OnlineCollection::save(const Online& online) {
  const std::string& ident = store_files::identText(online.getIdent());
  const fs::path path = store_files::fileOf(kFolder, ident, ".ol");
  const auto lock = onlineLocks().lockFor(ident);
  std::lock_guard guard(*lock);
  const std::string text = online.toJson();  // serialised under the lock, so the later save writes the later state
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
    if (worker.holds(store_files::identText(online.getIdent()))) continue;
    online.setStatus(online.getStatus() == OnlineStatus::ERROR ? OnlineStatus::ERROR : OnlineStatus::FINISHED);
  }
  std::stable_sort(list.begin(), list.end(), [](const Online& a, const Online& b) { return a.getStartTime() > b.getStartTime(); });
  return takePage(std::move(list), page, pageSize);
}

}  // namespace marovex::web
