#include "web/store/back_test_collection.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/bzip2.h"
#include "common/file_util.h"
#include "common/key_locks.h"
#include "common/logging.h"
#include "web/document/plot_digest.h"
#include "web/store/ident_guard.h"
#include "web/store/paging.h"
#include "web/store/record_listing.h"
#include "web/store/run_order_cache.h"
#include "web/store/run_sort.h"
#include "web/store/store_error.h"
#include "web/store/store_files.h"

namespace marovex::web {

namespace fs = std::filesystem;
using store_files::fileOf;
using store_files::folder;
using store_files::makeFolderOf;
using store_files::rethrowAsStoreError;

namespace {

// A candle list's text (a JSON array of flat objects) decoded in batches as it is decompressed and each
// candle written to `w`: the bytes a whole read and write would give, without the whole text or list.
void writeCandleList(std::string_view compressed, common::JsonWriter& w) {
  constexpr size_t kPieceBytes = 1 << 20;
  std::string pending;
  bool opened = false;
  const auto skipSpace = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' || text.front() == '\t')) {
      text.remove_prefix(1);
    }
    return text;
  };
  // `part` is complete candles after the opening "[" (first part) or after a ",".
  const auto writeBatch = [&](std::string_view part) {
    part = skipSpace(part);
    if (part.empty() || part.front() != (opened ? ',' : '[')) throw std::invalid_argument("the candle list is not a JSON array of candles");
    part.remove_prefix(1);
    if (!opened) w.beginArray();
    opened = true;
    std::string batch;
    batch.reserve(part.size() + 2);
    batch += '[';
    batch += part;
    batch += ']';
    for (const CandleDto& candle : listFromJson<CandleDto>(batch)) JsonCodec<CandleDto>::write(w, candle);
  };
  common::bzip2DecompressFirstStreamInPieces(compressed, kPieceBytes, [&](std::string_view piece) {
    pending += piece;
    const size_t last = pending.rfind('}');
    if (last == std::string::npos) return;
    writeBatch(std::string_view(pending).substr(0, last + 1));
    pending.erase(0, last + 1);
  });
  std::string_view rest = skipSpace(pending);
  if (!opened) {
    if (rest.empty() || rest.front() != '[') throw std::invalid_argument("the candle list is not a JSON array of candles");
    rest = skipSpace(rest.substr(1));
    w.beginArray();
  }
  rest = skipSpace(rest);
  if (rest.empty() || rest.front() != ']' || !skipSpace(rest.substr(1)).empty()) {
    throw std::invalid_argument("the candle list does not end where its text ends");
  }
  w.endArray();
}

constexpr std::string_view kRecordFolder = "backtest";
constexpr std::string_view kRunFolder = "backtestrun";
constexpr std::string_view kResultFolder = "backtestresult";

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = common::getLogger("marovex.web.db.BackTestCollection");
  return instance;
}

// The three process-wide lock maps: record writes; run-list appends and reads; result appends and reads.
common::KeyLocks<>& recordLocks() {
  static common::KeyLocks<> locks;
  return locks;
}
common::KeyLocks<>& runLocks() {
  static common::KeyLocks<> locks;
  return locks;
}
common::KeyLocks<>& resultLocks() {
  static common::KeyLocks<> locks;
  return locks;
}

fs::path plotFile(const std::string& ident, std::string_view digest) {
  std::string name = ident;
  name += "_";
  name += digest;
  name += ".plot";
  return folder(kResultFolder) / name;
}

// A digest read back from a result block names a file: it must be exactly what plotDigest makes.
void requireDigest(std::string_view digest) {
  const bool ok = digest.size() == 32 && std::all_of(digest.begin(), digest.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                  });
  if (!ok) throw std::invalid_argument(fmt::format("\"{}\" is not a plot digest", digest.substr(0, 40)));
}

void writeRecord(const fs::path& path, const BackTest& backTest) {
  const std::string text = backTest.toJson();
  makeFolderOf(path);
  common::replaceFileAtomically(path, text);
}

// What the run list is, taken under the ident's run lock: the length of its whole lines and the file's stamp;
// none when there is no run list. Bytes after the whole lines were torn by a crash: logged here and cut by
// the next append. The lines before it never change again (the list only grows), so they are read without
// the lock and finishing runs are not held up by a long read.
struct RunListState {
  uint64_t length = 0;
  RunListStamp stamp;
};

std::optional<RunListState> runListState(const std::string& ident, const fs::path& path) {
  const auto lock = runLocks().lockFor(ident);
  std::lock_guard guard(*lock);
  try {
    RunListState state;
    try {
      state.stamp = stampOf(path);
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory) {
        return std::nullopt;
      }
      throw;
    }
    const common::TerminatedLength length = common::terminatedLength(path, '\n');
    if (length.size > length.complete) {
      logger()->warn("Skipping the torn end of {}: {} bytes after its last whole line", path.string(),
                     length.size - length.complete);
    }
    state.length = length.complete;
    return state;
  } catch (...) {
    rethrowAsStoreError("Cannot read run list", path);
  }
}

// Hands every run of the first `length` bytes of the run list to `each`, with where its line lies. A last
// line that does not parse (damaged when a crash hit its append) is logged and skipped; a damaged line
// before it fails the read, naming it.
void forEachRun(const fs::path& path, uint64_t length,
                const std::function<void(BackTestRun&& run, uint64_t offset, size_t size)>& each) {
  size_t lineNumber = 0;
  try {
    common::forEachLine(path, length, [&](std::string_view line, uint64_t offset) {
      ++lineNumber;
      std::optional<BackTestRun> run;
      try {
        run.emplace(BackTestRun::fromJson(line));
      } catch (const std::exception& e) {
        if (offset + line.size() + 1 == length) {
          logger()->warn("Skipping the unparsable last line {} of {}: {}", lineNumber, path.string(), e.what());
          return;
        }
        throw;
      }
      each(std::move(*run), offset, line.size());
    });
  } catch (...) {
    rethrowAsStoreError(fmt::format("Cannot read line {} of run list", lineNumber), path);
  }
}

// The run list's first `length` bytes sorted by the field: only each run's key and the place of its line are
// kept while reading. Sort failures reach the caller.
std::shared_ptr<const SortedRunLines> sortRunLines(const fs::path& path, const RunListState& state,
                                                   const std::string& field, bool ascending) {
  RunOrder order(field, ascending);
  std::vector<RunLine> lines;
  forEachRun(path, state.length, [&](BackTestRun&& run, uint64_t offset, size_t size) {
    order.add(run);
    lines.push_back({offset, size});
  });
  if (lines.size() > static_cast<size_t>(INT32_MAX)) throw StoreError("Too many runs in " + path.string());
  auto sorted = std::make_shared<SortedRunLines>();
  sorted->stamp = state.stamp;
  sorted->lines.reserve(lines.size());
  for (const uint32_t i : order.order()) sorted->lines.push_back(lines[i]);
  return sorted;
}

// sortBy is a field name followed by one direction character; the character is a whole UTF-8 character.
std::pair<std::string, bool> sortFieldOf(const std::optional<std::string>& sortBy) {
  if (!sortBy || sortBy->empty()) throw std::invalid_argument("sortBy must be a field name followed by + or -");
  size_t cut = sortBy->size() - 1;
  while (cut > 0 && (static_cast<unsigned char>((*sortBy)[cut]) & 0xC0) == 0x80) --cut;
  return {sortBy->substr(0, cut), sortBy->substr(cut) != "-"};
}

// The runs a reader of the run list sees.
size_t storedRunCount(const std::string& ident, const fs::path& path) {
  const std::optional<RunListState> state = runListState(ident, path);
  if (!state) return 0;
  size_t count = 0;
  forEachRun(path, state->length, [&](BackTestRun&&, uint64_t, size_t) { ++count; });
  return count;
}

// A run line appended after the record's last write: its count may lag behind.
bool writtenSince(const fs::path& runList, const fs::path& record) {
  std::error_code error;
  const auto appended = fs::last_write_time(runList, error);
  if (error) return false;
  const auto written = fs::last_write_time(record, error);
  return error || appended >= written;
}

bool abandoned(const BackTest& backTest, const HeldIdents& worker) {
  const BackTestStatus status = backTest.getStatus();
  return (status == BackTestStatus::RUNNING || status == BackTestStatus::WAITING) &&
         !worker.holds(store_files::identText(backTest.getIdent()));
}

}  // namespace

void BackTestCollection::save(const BackTest& backTest) {
  const std::string& ident = store_files::identText(backTest.getIdent());
  const fs::path path = fileOf(kRecordFolder, ident, ".bt");
  const auto lock = recordLocks().lockFor(ident);
  std::lock_guard guard(*lock);
  writeRecord(path, backTest);  // serialised under the lock, so the later save writes the later state
}

bool BackTestCollection::hasBackTest(const std::string& ident) {
  std::error_code error;
  const bool exists = fs::exists(fileOf(kRecordFolder, ident, ".bt"), error);
  if (error) throw StoreError("Cannot look for the record of " + ident + ": " + error.message());
  return exists;
}

void BackTestCollection::saveBackTestRun(const BackTestRun& run) {
  const std::string& ident = store_files::identText(run.getIdent());
  const fs::path path = fileOf(kRunFolder, ident, ".btr");
  std::string line = run.toJson();
  line += '\n';
  const auto lock = runLocks().lockFor(ident);
  std::lock_guard guard(*lock);
  try {
    makeFolderOf(path);
    common::cutAfterLast(path, '\n');  // a line torn by a crash would swallow this one
    common::appendWithRollback(path, line);
  } catch (...) {
    rethrowAsStoreError("Cannot append to run list", path);
  }
}

void BackTestCollection::saveCandles(const std::string& ident, const std::vector<CandleDto>& candles) {
  const fs::path path = fileOf(kResultFolder, ident, ".cndl");
  try {
    const std::string packed = common::bzip2Compress(listToJson(candles, 64 + candles.size() * 160));
    makeFolderOf(path);
    common::replaceFileAtomically(path, packed);
  } catch (...) {
    rethrowAsStoreError("Cannot write candle file", path);
  }
}

ResultBlock BackTestCollection::saveBackTestResult(const std::string& ident, BackTestResult& result,
                                                   PlotDigestCache* plotDigests) {
  const fs::path path = fileOf(kResultFolder, ident, ".bts");
  // Plot files are content-named and replaced atomically, so runs may write them side by side; only the
  // append, whose position is the file's length, needs the ident's result lock.
  std::string packed;
  try {
    makeFolderOf(path);
    if (auto& charts = result.getChartDtos()) {
      for (ChartDto& chart : *charts) {
        std::vector<std::string> digests;
        if (const auto& plots = chart.getPlotList()) {
          digests.reserve(plots->size());
          for (const PlotDto& plot : *plots) {
            if (plotDigests) {
              if (std::optional<std::string> stored = plotDigests->find(plot)) {
                digests.push_back(std::move(*stored));
                continue;
              }
            }
            const std::string text = plot.toJson();
            std::string digest = plotDigest(std::string_view(text));
            const fs::path file = plotFile(ident, digest);
            std::error_code ignored;
            // Same name, same size: the same bytes, written by an earlier run of this backtest.
            if (fs::file_size(file, ignored) != text.size()) common::replaceFileAtomically(file, text);
            if (plotDigests) plotDigests->remember(plot, digest);
            digests.push_back(std::move(digest));
          }
        }
        chart.setPlotList(std::vector<PlotDto>());
        chart.setPlotListHash(std::move(digests));
      }
    }
    result.setCandleDtos(std::vector<CandleDto>());
    std::string text = result.toJson();
    text += '\n';
    packed = common::bzip2Compress(text);
  } catch (...) {
    rethrowAsStoreError("Cannot write result of", path);
  }
  const auto lock = resultLocks().lockFor(ident);
  std::lock_guard guard(*lock);
  try {
    const uint64_t position = common::appendWithRollback(path, packed);
    return {static_cast<int64_t>(position), static_cast<int64_t>(packed.size())};
  } catch (...) {
    rethrowAsStoreError("Cannot append to result file", path);
  }
}

std::vector<std::shared_ptr<const BackTest>> BackTestCollection::getBackTests(int32_t page, int32_t pageSize,
                                                                              const HeldIdents& worker) {
  requirePage(page, pageSize);
  const auto settle = [&](const fs::path& file, RecordListing::Record record) -> RecordListing::Record {
    if (!abandoned(*record, worker)) return record;
    // Look again under the record's lock: a worker's save may have moved it on since the first read.
    const std::string ident = store_files::identText(record->getIdent());
    const fs::path path = fileOf(kRecordFolder, ident, ".bt");
    const auto lock = recordLocks().lockFor(ident);
    std::lock_guard guard(*lock);
    std::shared_ptr<BackTest> now = BackTest::fromJson(common::readWholeFile(file));
    if (abandoned(*now, worker)) {
      now->setStatus(BackTestStatus::CANCEL);
      writeRecord(path, *now);
    }
    return now;
  };
  return RecordListing::shared().page(kRecordFolder, page, pageSize, settle);
}

size_t BackTestCollection::settleRecords() {
  const auto files = store_files::listFiles(kRecordFolder, ".bt");
  if (!files) return 0;
  size_t rewritten = 0;
  for (const fs::path& file : *files) {
    try {
      std::shared_ptr<BackTest> record = BackTest::fromJson(common::readWholeFile(file));
      const std::string ident = store_files::identText(record->getIdent());
      const fs::path path = fileOf(kRecordFolder, ident, ".bt");
      if (path != file) throw StoreError("the record's ident " + ident + " names another file");
      const BackTestStatus status = record->getStatus();
      if (status == BackTestStatus::FINISHED) continue;
      const bool open = status == BackTestStatus::WAITING || status == BackTestStatus::RUNNING;
      const int32_t total = record->getTotalBackTestRun();
      const int32_t done = record->getTotalBackTestRunDone().load();
      const fs::path runList = fileOf(kRunFolder, ident, ".btr");
      int32_t stored = done;
      if (open || writtenSince(runList, file)) {
        const size_t count = storedRunCount(ident, runList);
        if (count > static_cast<size_t>(INT32_MAX)) throw StoreError("Too many runs in " + runList.string());
        stored = static_cast<int32_t>(count);
      }
      BackTestStatus settled = status;
      if (status != BackTestStatus::ERROR && stored == total) {
        settled = BackTestStatus::FINISHED;
      } else if (open) {
        settled = BackTestStatus::CANCEL;
      }
      if (settled == status && stored == done) continue;
      record->setStatus(settled);
      record->setTotalBackTestRunDone(stored);
      {
        const auto lock = recordLocks().lockFor(ident);
        std::lock_guard guard(*lock);
        writeRecord(path, *record);
      }
      logger()->info("Backtest {} was left {} with {} of {} runs stored: now {}", ident, name(status), stored,
                     total, name(record->getStatus()));
      ++rewritten;
    } catch (const std::exception& e) {
      logger()->warn("{}", store_files::lineWithFailure("Cannot settle backtest record " + fs::absolute(file).string(), e));
    }
  }
  return rewritten;
}

BackTestRunResponse BackTestCollection::getBackTestRun(const std::string& ident, const std::optional<std::string>& sortBy,
                                                       int32_t page, int32_t pageSize) {
  requirePage(page, pageSize);
  BackTestRunResponse response;
  response.setBackTestRuns(std::vector<BackTestRun>());
  response.setTotalBackTestRun(0);
  if (!isSafeIdent(ident)) return response;
  const fs::path path = fileOf(kRunFolder, ident, ".btr");
  const std::optional<RunListState> state = runListState(ident, path);
  if (!state) return response;
  const auto [field, ascending] = sortFieldOf(sortBy);
  RunOrderCache& cache = RunOrderCache::shared();
  std::shared_ptr<const SortedRunLines> sorted = cache.find(path, field, ascending, state->stamp);
  if (!sorted) {
    sorted = sortRunLines(path, *state, field, ascending);
    // A file replaced while it was read may have answered another file's lines: those are not kept.
    bool sameFile = false;
    try {
      sameFile = state->stamp.sameFile(stampOf(path));
    } catch (const std::system_error&) {
    }
    if (sameFile) cache.put(path, field, ascending, sorted);
  }
  const std::vector<RunLine>& lines = sorted->lines;
  const PageRange range = pageRange(lines.size(), page, pageSize);
  std::vector<BackTestRun> pageRuns;
  pageRuns.reserve(range.to - range.from);
  try {
    for (size_t i = range.from; i < range.to; ++i) {
      pageRuns.push_back(BackTestRun::fromJson(common::readRange(path, lines[i].offset, lines[i].size)));
    }
  } catch (...) {
    rethrowAsStoreError("Cannot read run list", path);
  }
  response.setBackTestRuns(std::move(pageRuns));
  response.setTotalBackTestRun(static_cast<int32_t>(lines.size()));
  return response;
}

void BackTestCollection::sortBackTestRuns(std::vector<BackTestRun>& runs, const std::string& fieldName, bool ascending) {
  RunOrder order(fieldName, ascending);
  for (const BackTestRun& run : runs) order.add(run);
  const std::vector<uint32_t> sorted = order.order();
  std::vector<BackTestRun> reordered;
  reordered.reserve(runs.size());
  for (const uint32_t i : sorted) reordered.push_back(std::move(runs[i]));
  runs.swap(reordered);
}

std::vector<BackTestRun> BackTestCollection::exportBackTestRun(const std::string& ident) {
  std::vector<BackTestRun> runs;
  if (!isSafeIdent(ident)) return runs;
  const fs::path path = fileOf(kRunFolder, ident, ".btr");
  const std::optional<RunListState> state = runListState(ident, path);
  if (!state) return runs;
  forEachRun(path, state->length, [&](BackTestRun&& run, uint64_t, size_t) { runs.push_back(std::move(run)); });
  return runs;
}

namespace {

// The result block read and decoded; none, with the failure in `undecodable`, when its bytes do not decode.
std::optional<BackTestResult> readResultBlock(const fs::path& path, int64_t position, int64_t len,
                                              std::exception_ptr& undecodable) {
  std::string block;
  try {
    block = common::readRange(path, static_cast<uint64_t>(position), static_cast<uint64_t>(len));
  } catch (const std::out_of_range& e) {
    throw NotStoredError(fmt::format("No result block of {} bytes at position {} in {}: {}", len, position, path.string(), e.what()));
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::no_such_file_or_directory) {
      rethrowAsStoreError(fmt::format("Cannot read the result block of {} bytes at position {} in", len, position), path);
    }
    throw NotStoredError(fmt::format("No result block of {} bytes at position {} in {}: {}", len, position, path.string(), e.what()));
  } catch (...) {
    rethrowAsStoreError(fmt::format("Cannot read the result block of {} bytes at position {} in", len, position), path);
  }
  try {
    return BackTestResult::fromJson(common::bzip2DecompressFirstStream(block));
  } catch (...) {
    undecodable = std::current_exception();
    return std::nullopt;
  }
}

// True when a run line of the backtest names a block at `position` that `len` bytes hold.
bool namesStoredBlock(const std::string& ident, int64_t position, int64_t len) {
  bool named = false;
  const fs::path path = fileOf(kRunFolder, ident, ".btr");
  const std::optional<RunListState> state = runListState(ident, path);
  if (!state) return false;
  forEachRun(path, state->length, [&](BackTestRun&& run, uint64_t, size_t) {
    named = named || (run.getPosition() == position && run.getLen() > 0 && run.getLen() <= len);
  });
  return named;
}

// The backtest's candles and the plots the result's charts name.
void completeResult(const std::string& ident, BackTestResult& result, BackTestCollection::CandleReading candleReading) {
  const fs::path candles = fileOf(kResultFolder, ident, ".cndl");
  try {
    if (candleReading == BackTestCollection::CandleReading::Whole) {
      result.setCandleDtos(listFromJson<CandleDto>(common::bzip2DecompressFirstStream(common::readWholeFile(candles))));
    } else {
      result.setCandleDtos(std::vector<CandleDto>());
      auto compressed = std::make_shared<const std::string>(common::readWholeFile(candles));
      result.setCandleWriter([compressed, candles](common::JsonWriter& w) {
        try {
          writeCandleList(*compressed, w);
        } catch (...) {
          rethrowAsStoreError("Cannot read candle file", candles);
        }
      });
    }
  } catch (...) {
    rethrowAsStoreError("Cannot read candle file", candles);
  }
  if (auto& charts = result.getChartDtos()) {
    std::map<std::string, PlotDto, std::less<>> read;  // a plot drawn twice is read once
    for (ChartDto& chart : *charts) {
      std::vector<PlotDto> plots;
      if (const auto& digests = chart.getPlotListHash()) {
        plots.reserve(digests->size());
        for (const std::string& digest : *digests) {
          auto found = read.find(digest);
          if (found == read.end()) {
            const fs::path file = plotFile(ident, digest);
            try {
              requireDigest(digest);
              found = read.emplace(digest, PlotDto::fromJson(common::readWholeFile(file))).first;
            } catch (...) {
              rethrowAsStoreError("Cannot read plot file", file);
            }
          }
          plots.push_back(found->second);
        }
      }
      chart.setPlotList(std::move(plots));
    }
  }
}

}  // namespace

BackTestResult BackTestCollection::getBackTestResult(const std::string& ident, int64_t position, int64_t len,
                                                     CandleReading candleReading) {
  const fs::path path = fileOf(kResultFolder, ident, ".bts");
  if (position < 0 || len <= 0 || len > INT32_MAX) {
    throw std::out_of_range(fmt::format("No result block can have {} bytes at position {}", len, position));
  }
  std::exception_ptr undecodable;
  {
    const auto lock = resultLocks().lockFor(ident);
    std::lock_guard guard(*lock);
    std::optional<BackTestResult> result = readResultBlock(path, position, len, undecodable);
    if (result) {
      completeResult(ident, *result, candleReading);
      return std::move(*result);
    }
  }
  // Bytes that do not decode: a range no run names holds no block, while a stored block that does not decode
  // is damaged.
  const std::string where = fmt::format("the result block of {} bytes at position {} in", len, position);
  if (!namesStoredBlock(ident, position, len)) {
    throw NotStoredError(fmt::format("No result block of {} bytes at position {} in {}", len, position, path.string()));
  }
  try {
    std::rethrow_exception(undecodable);
  } catch (...) {
    rethrowAsStoreError("Cannot read " + where, path);
  }
}

}  // namespace marovex::web
