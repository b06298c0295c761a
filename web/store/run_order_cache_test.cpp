/*
 * Compares sorted pages of runs with a full sort of the same list, and checks the cache's eviction
 * and stamp rules directly. The fixture writes runs through BackTestCollection and asks for each
 * page twice, so that a stored order gets used as well as made. The list is then grown and
 * replaced by another file, after which an old order must not be used. The last test works on a
 * cache of its own with invented stamps and needs no files.
 */
#include "web/store/run_order_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "market/source/working_folder.h"
#include "testing/support/temporary_home.h"
#include "web/store/back_test_collection.h"
#include "web/store/paging.h"

namespace marovex::web {
namespace {

namespace fs = std::filesystem;

// Divides neither 45 nor 52, the list lengths paged below, so the last page is a partial one of 3
// runs both times.
constexpr int32_t kPageSize = 7;
// The last character is the direction, '-' for descending, and the rest is the field name.
const std::vector<std::string> kSorts = {"profit-", "profit+", "isDone-", "winStreak+", "id-"};

class RunOrderCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { marovex::testing::useTemporaryHome(); }

  // Has to be the path under which the store caches its orders, since find() is asked with it.
  static fs::path runList(const std::string& ident) {
    return fs::path(market::WorkingFolder::APP_FOLDER()) / "backtestrun" / (ident + ".btr");
  }

  // Few distinct keys, so most runs tie and only the file order tells them apart.
  static void append(const std::string& ident, int from, int to) {
    // A plain < finds the two zeros equal and gives NaN no place, so these keys need a total
    // order. Over 45 runs each value occurs 9 times.
    constexpr double kProfits[] = {1.0, -0.0, 0.0, std::numeric_limits<double>::quiet_NaN(), 2.5};
    for (int i = from; i < to; ++i) {
      const std::string id = std::to_string(1000 + i);
      BackTestRun r(OrderedMap{{"fast", id}});
      r.setIdent(ident);
      r.setId(ident + "_fast=" + id);
      r.setDone(i % 3 == 0);
      r.getRunFigures().profit = kProfits[i % 5];
      r.getRecordFigures().winStreak = i % 4;
      BackTestCollection().saveBackTestRun(r);
    }
  }

  // Runs are compared as JSON text, so a NaN profit does not make a run differ from itself.
  static std::vector<std::string> texts(const std::vector<BackTestRun>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.toJson());
    return out;
  }

  // Every page, asked twice, equal to the full stable sort of the list; a page past the end is empty.
  static void expectEveryPageAsFullSort(const std::string& ident, const std::string& when) {
    BackTestCollection store;
    for (const std::string& sortBy : kSorts) {
      // Read again for each sort: sorting the last result further would settle ties by that order
      // and not by the file's.
      std::vector<BackTestRun> all = store.exportBackTestRun(ident);
      const size_t total = all.size();
      BackTestCollection::sortBackTestRuns(all, sortBy.substr(0, sortBy.size() - 1), sortBy.back() != '-');
      // Rounds up: 45 runs give 51 / 7 = 7 pages, 52 runs give 58 / 7 = 8.
      const int32_t pages = static_cast<int32_t>((total + kPageSize - 1) / kPageSize);
      for (int32_t page = 1; page <= pages; ++page) {
        // takePage is given its runs by move, so a copy keeps the full list for the later pages.
        std::vector<BackTestRun> copy = all;
        const std::vector<std::string> expected = texts(takePage(std::move(copy), page, kPageSize));
        for (int asked = 0; asked < 2; ++asked) {
          const auto response = store.getBackTestRun(ident, sortBy, page, kPageSize);
          EXPECT_EQ(texts(*response.getBackTestRuns()), expected) << when << " " << sortBy << " page " << page;
          EXPECT_EQ(response.getTotalBackTestRun(), static_cast<int32_t>(total)) << when;
        }
      }
      EXPECT_TRUE(store.getBackTestRun(ident, sortBy, pages + 2, kPageSize).getBackTestRuns()->empty()) << when;
      // The order must be stored under the file's present stamp; equal pages alone could also come
      // from sorting anew each time.
      EXPECT_NE(RunOrderCache::shared().find(runList(ident), sortBy.substr(0, sortBy.size() - 1), sortBy.back() != '-',
                                             stampOf(runList(ident))),
                nullptr)
          << when << " " << sortBy;
    }
  }
};

TEST_F(RunOrderCacheTest, PagesEqualTheFullSortWhileTheListGrowsAndIsReplaced) {
  const std::string ident = "paged";
  append(ident, 0, 45);
  expectEveryPageAsFullSort(ident, "first");

  // The larger size makes the orders stored for 45 runs a miss; used again, they would leave out
  // the 7 new runs.
  append(ident, 45, 52);
  expectEveryPageAsFullSort(ident, "grown");

  // The same lines backwards: same size, and the old modification time, only the file itself differs.
  const fs::path path = runList(ident);
  const std::string text = common::readWholeFile(path);
  std::vector<std::string> lines;
  // Each piece keeps its line end, so the pieces can be joined in any order and still be whole
  // lines.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end + 1 - start));
  }
  std::reverse(lines.begin(), lines.end());
  std::string reversed;
  for (const auto& line : lines) reversed += line;
  const fs::path replacement = path.string() + ".new";
  common::replaceFileAtomically(replacement, reversed);
  // Has to come before the rename, while the path still leads to the old file and its time.
  fs::last_write_time(replacement, fs::last_write_time(path));
  fs::rename(replacement, path);
  // Equal size and time leave only the file's identity and change time to tell the two apart.
  ASSERT_EQ(fs::file_size(path), text.size());
  expectEveryPageAsFullSort(ident, "replaced");
}

TEST_F(RunOrderCacheTest, ConcurrentReadersGetTheFullSort) {
  const std::string ident = "shared";
  append(ident, 0, 60);
  std::vector<BackTestRun> all = BackTestCollection().exportBackTestRun(ident);
  BackTestCollection::sortBackTestRuns(all, "profit", false);
  const std::vector<std::string> expected = texts(all);
  // One slot for each reader, made before the threads start, so no lock is needed.
  std::vector<std::vector<std::string>> answers(6);
  {
    // The threads are joined when this block ends, so the answers are complete before they are
    // compared.
    std::vector<std::jthread> readers;
    for (size_t t = 0; t < answers.size(); ++t) {
      readers.emplace_back([&, t] {
        for (int round = 0; round < 20; ++round) {
          // One reader empties the cache in every round, so the others can lose an order between
          // two pages.
          if (t == 0) RunOrderCache::shared().clear();
          std::vector<std::string> got;
          for (int32_t page = 1; page <= 6; ++page) {
            // texts() returns strings of its own, so the response may end before the loop runs.
            for (auto& line : texts(*BackTestCollection().getBackTestRun(ident, "profit-", page, 10).getBackTestRuns())) {
              got.push_back(std::move(line));
            }
          }
          // After the first round only a wrong answer is stored, so a later right one cannot cover
          // it up.
          if (round == 0 || got != expected) answers[t] = got;
        }
      });
    }
  }
  for (const auto& answer : answers) EXPECT_EQ(answer, expected);
}

TEST(RunOrderCache, DropsTheLeastRecentlyUsedAndChecksTheStamp) {
  RunOrderCache cache;
  const auto entry = [](uint64_t inode) {
    auto sorted = std::make_shared<SortedRunLines>();
    sorted->stamp.inode = inode;
    return sorted;
  };
  const auto stamp = [](uint64_t inode) {
    RunListStamp s;
    s.inode = inode;
    return s;
  };
  for (uint64_t i = 0; i < RunOrderCache::kEntries; ++i) cache.put("list" + std::to_string(i), "profit", true, entry(i));
  ASSERT_NE(cache.find("list0", "profit", true, stamp(0)), nullptr);  // used, so list1 is now the oldest
  // The cache was full with its 8 lists, so this ninth entry pushes one out.
  cache.put("extra", "profit", true, entry(99));
  EXPECT_NE(cache.find("list0", "profit", true, stamp(0)), nullptr);
  EXPECT_EQ(cache.find("list1", "profit", true, stamp(1)), nullptr);
  EXPECT_NE(cache.find("extra", "profit", true, stamp(99)), nullptr);

  const struct {
    const char* list;
    const char* field;
    bool ascending;
    uint64_t inode;
  } misses[] = {{"list2", "profit", false, 2}, {"list2", "profi", true, 2}, {"list2", "profit", true, 3}};
  // Each case differs from the stored "list2" entry in one thing: direction, field or inode.
  for (const auto& m : misses) {
    EXPECT_EQ(cache.find(m.list, m.field, m.ascending, stamp(m.inode)), nullptr) << m.field << m.ascending << m.inode;
  }
  // A miss by stamp leaves the entry in place for a caller with the right stamp.
  EXPECT_NE(cache.find("list2", "profit", true, stamp(2)), nullptr);
}

}  // namespace
}  // namespace marovex::web
