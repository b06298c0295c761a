/*
 * Checks that listing backtest records through BackTestCollection gives current, ordered and whole
 * pages while parsed records are kept between calls. Each test starts in a temporary home with the
 * shared listing cleared, writes records with save() and reads pages back, in places after
 * changing the .bt files without the store. Pages run from the highest priority to the lowest, so
 * the priorities given to save() fix the expected order.
 */
#include "web/store/record_listing.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "market/source/working_folder.h"
#include "testing/support/fixed_held_idents.h"
#include "testing/support/temporary_home.h"
#include "web/store/back_test_collection.h"

namespace marovex::web {
namespace {

namespace fs = std::filesystem;
using marovex::testing::FixedHeldIdents;

class RecordListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    marovex::testing::useTemporaryHome();
    // The shared listing outlives a test, so what one test left in it has to go before the next
    // one counts records.
    RecordListing::shared().clear();
  }

  static fs::path recordFile(const std::string& ident) {
    return fs::path(market::WorkingFolder::APP_FOLDER()) / "backtest" / (ident + ".bt");
  }

  // A listing leaves the default CANCEL as it is, whereas it cancels a WAITING record whose ident
  // is not held.
  static void save(const std::string& ident, int64_t priority, BackTestStatus status = BackTestStatus::CANCEL) {
    BackTest record;
    record.setIdent(ident);
    record.setPriority(priority);
    record.setStatus(status);
    record.setTotalBackTestRun(2);
    BackTestCollection().save(record);
  }

  // Reads each ident without a check, so the records must have one; save() sets it.
  static std::vector<std::string> idents(const std::vector<std::shared_ptr<const BackTest>>& page) {
    std::vector<std::string> out;
    for (const auto& record : page) out.push_back(*record->getIdent());
    return out;
  }

  static std::vector<std::shared_ptr<const BackTest>> list(int32_t page = 1, int32_t pageSize = 100) {
    return BackTestCollection().getBackTests(page, pageSize, none_);
  }

  // Holds no ident, so list() cancels every waiting record it meets.
  static inline const FixedHeldIdents none_{};
};

TEST_F(RecordListingTest, UnchangedRecordsAreKeptParsedAndEveryChangeIsSeen) {
  save("a", 1);
  save("b", 2);
  const auto first = list();
  ASSERT_EQ(idents(first), (std::vector<std::string>{"b", "a"}));
  const auto again = list();
  EXPECT_EQ(again[0], first[0]);  // the same parsed record, not read again
  EXPECT_EQ(again[1], first[1]);

  // Saved in quick succession, each listed at once: the folder's coarse time stamps hide nothing.
  for (int i = 0; i < 20; ++i) {
    // The rising priority puts the newest record first, so page 1 of size 1 must show it.
    save("quick-" + std::to_string(i), 100 + i);
    const auto listed = list(1, 1);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(*listed[0]->getIdent(), "quick-" + std::to_string(i));
  }
  // The 20 quick records and "a" and "b".
  EXPECT_EQ(list().size(), 22u);

  // A save replaces the file: read again.
  save("a", 1, BackTestStatus::ERROR);
  auto listed = list();
  EXPECT_EQ(listed.back()->getStatus(), BackTestStatus::ERROR);

  // A record rewritten in place (the folder's stamp stays) is read again when its page is asked.
  std::string text = common::readWholeFile(recordFile("b"));
  // The 8 is the length of "CANCEL" with both quotes; the new text has 7 characters, so the file
  // also becomes one byte shorter.
  text.replace(text.find("\"CANCEL\""), 8, "\"ERROR\"");
  // The unnamed stream closes at the end of the statement, so the text is in the file before the
  // next listing.
  std::ofstream(recordFile("b"), std::ios::trunc) << text;
  // With 22 records in pages of 2, page 11 holds the last two places, priorities 2 and 1.
  listed = list(11, 2);
  ASSERT_EQ(idents(listed), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(listed[0]->getStatus(), BackTestStatus::ERROR);

  // Removed and unreadable files drop out; a file that reads again comes back.
  fs::remove(recordFile("quick-19"));
  std::ofstream(recordFile("quick-18"), std::ios::trunc) << "{not json";
  listed = list(1, 2);
  // The page is filled from the records that follow, not left short by the two that dropped out.
  EXPECT_EQ(idents(listed), (std::vector<std::string>{"quick-17", "quick-16"}));
  EXPECT_EQ(list().size(), 20u);
  save("quick-18", 118);
  EXPECT_EQ(idents(list(1, 1)), (std::vector<std::string>{"quick-18"}));
}

TEST_F(RecordListingTest, AbandonedBacktestsAreCancelledOnEveryPageAndHeldOnesLeftAsTheyAre) {
  save("old", 1);
  save("held", 2, BackTestStatus::WAITING);
  save("gone", 3, BackTestStatus::WAITING);
  const FixedHeldIdents held({"held"});
  // Page 2 does not show "gone", yet it is cancelled there and then, as a listing of all would.
  const auto second = BackTestCollection().getBackTests(2, 2, held);
  EXPECT_EQ(idents(second), (std::vector<std::string>{"old"}));
  // The file itself is read, because listing page 1 here could do the cancelling and hide that
  // page 2 had not.
  EXPECT_NE(common::readWholeFile(recordFile("gone")).find("\"CANCEL\""), std::string::npos);
  const auto first = BackTestCollection().getBackTests(1, 2, held);
  ASSERT_EQ(idents(first), (std::vector<std::string>{"gone", "held"}));
  EXPECT_EQ(first[0]->getStatus(), BackTestStatus::CANCEL);
  EXPECT_EQ(first[1]->getStatus(), BackTestStatus::WAITING);
  // Once the worker lets go, the next listing cancels it too.
  EXPECT_EQ(BackTestCollection().getBackTests(1, 2, none_)[1]->getStatus(), BackTestStatus::CANCEL);
}

TEST_F(RecordListingTest, AFolderRemovedAndMadeAgainIsListedAfresh) {
  save("here", 1);
  EXPECT_EQ(idents(list()), (std::vector<std::string>{"here"}));
  // Takes the whole folder away, not just the record, so the listing has to notice that its folder
  // is gone.
  fs::remove_all(recordFile("here").parent_path());
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(list(3, 10).empty());  // no folder: empty for every page
  save("new", 1);
  EXPECT_EQ(idents(list()), (std::vector<std::string>{"new"}));
}

TEST_F(RecordListingTest, ListingsWhileBacktestsAreSavedAreWholeAndInOrder) {
  for (int i = 0; i < 50; ++i) save("early-" + std::to_string(i), i);
  std::atomic<bool> writing{true};
  // Readers only count faults; the main thread checks the sum once they have joined.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (writing) {
        const auto listed = list(1, 200);
        std::set<std::string> seen;
        for (size_t i = 0; i < listed.size(); ++i) {
          if (!seen.insert(*listed[i]->getIdent()).second) ++bad;
          if (i > 0 && listed[i - 1]->getPriority() < listed[i]->getPriority()) ++bad;
        }
        // The 50 early records were saved before any reader started, so no listing may hold fewer.
        if (listed.size() < 50) ++bad;
      }
    });
  }
  // Priorities from 100 up lie above the early ones, so each save moves the whole early part down
  // while it is being listed.
  for (int i = 0; i < 50; ++i) save("late-" + std::to_string(i), 100 + i);
  // Ends the readers' loops; without it the joins would wait for ever.
  writing = false;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(list(1, 200).size(), 100u);
}

}  // namespace
}  // namespace marovex::web
