/*
 * Drives the store through real files in a temporary home: records are built by the fixture,
 * saved, then read back through the listing, the lookup or the raw file text. Which runs count as
 * live is set by the idents given to FixedHeldIdents. Where a test needs content the store would
 * not write, it puts the file into the folder itself and reads it through the store.
 */
#include "web/store/online_collection.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "market/source/working_folder.h"
#include "testing/support/fixed_held_idents.h"
#include "testing/support/log_capture.h"
#include "testing/support/temporary_home.h"
#include "web/store/store_error.h"

namespace marovex::web {
namespace {

namespace fs = std::filesystem;
using marovex::testing::FixedHeldIdents;


class OnlineCollectionTest : public ::testing::Test {
 protected:
  // Several tests count the files in the folder or expect it to be missing at first, so none may
  // find the records of the test before it.
  void SetUp() override { marovex::testing::useTemporaryHome(); }

  static fs::path folder() { return fs::path(market::WorkingFolder::APP_FOLDER()) / "online"; }

  // The two fees, the balance and the pre-fetch count are needed for a save to succeed; the coin
  // turns up in the note of a run left live. Without a status argument the record is stored with a
  // null one.
  static Online record(const std::string& ident, int64_t startTime, std::optional<OnlineStatus> status = std::nullopt) {
    auto request = std::make_shared<OnlineRequest>();
    request->setPreFetchBar(10);
    request->setInitBalance(1000.0);
    request->setMakerFee(0.0002);
    request->setTakerFee(0.0004);
    request->setCoin("BTCUSDT");
    Online online;
    online.setIdent(ident);
    online.setOnlineRequest(std::move(request));
    online.setStartTime(startTime);
    online.setUpdatedTime(startTime + 1);
    online.setStatus(status);
    return online;
  }

  static std::vector<std::string> idents(const std::vector<Online>& list) {
    std::vector<std::string> out;
    for (const auto& o : list) out.push_back(*o.getIdent());
    return out;
  }
};

TEST_F(OnlineCollectionTest, ListingShowsHeldRunsAsStoredAndOthersFinishedUnlessInError) {
  OnlineCollection store;
  store.save(record("held", 50));
  store.save(record("held-error", 40, OnlineStatus::ERROR));
  store.save(record("earlier", 30));
  store.save(record("earlier-running", 20, OnlineStatus::RUNNING));
  store.save(record("earlier-error", 10, OnlineStatus::ERROR));
  const auto list = store.getOnlineList(1, 10, FixedHeldIdents({"held", "held-error"}));
  EXPECT_EQ(idents(list), (std::vector<std::string>{"held", "held-error", "earlier", "earlier-running", "earlier-error"}));
  // A run left RUNNING by an earlier start was not seen to its end: that is no success.
  const std::vector<std::optional<OnlineStatus>> statuses = {std::nullopt, OnlineStatus::ERROR, OnlineStatus::FINISHED,
                                                             OnlineStatus::ERROR, OnlineStatus::ERROR};
  ASSERT_EQ(list.size(), statuses.size());
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].getStatus(), statuses[i]) << i;
  // The filled status is the answer's only: the file and the lookup keep what was stored.
  EXPECT_NE(common::readWholeFile(folder() / "earlier.ol").find("\"status\":null"), std::string::npos);
  EXPECT_EQ(store.getOnlineById(std::string("earlier"))->getStatus(), std::nullopt);
}

// Each case is saved as RUNNING and not held, which makes the listing write the note from its
// rows. The records of earlier cases stay in the folder, already turned to ERROR.
TEST_F(OnlineCollectionTest, ARunLeftRunningByAnEarlierStartBecomesErrorNamingWhatMayBeAtTheExchange) {
  const std::string stopped =
      "The workbench stopped while this run was live, without seeing it to its end; nothing watches its orders any "
      "more";
  struct Case {
    std::string what;
    std::vector<TradePointDto> rows;
    std::string note;
  };
  TradePointDto entry(1, "92.00", "entry", "buy", 0, 0, 0.5, "");
  entry.setOrderId("mkt-1");
  entry.setStoplossOrderId("sl-2");
  entry.setTakeProfitOrderId("tp-3");
  const TradePointDto exit(2, "85.00", "exit", "sell", -3.5, 0.03, 0.5, "");
  // The open case puts its exit before the entry: with nothing open yet, the exit must not count
  // against the entry that follows. The part closed case leaves 0.5 - 0.2 = 0.3, and the two-part
  // case takes 0.2 and 0.3 from 0.5, where the remainder need only fall within the rounding limit.
  const std::vector<Case> cases = {
      {"open entry", {exit, entry},
       stopped + ". By its trade rows a position may still be open at the exchange: buy 0.5 BTCUSDT entered at "
                 "92.00 by order mkt-1, stop-loss order sl-2, take-profit order tp-3. Check the account"},
      {"closed", {entry, exit}, stopped + ". By its trade rows no position was open"},
      {"part closed", {entry, TradePointDto(2, "85.00", "exit", "sell", -1.4, 0.01, 0.2, "")},
       stopped + ". By its trade rows a position may still be open at the exchange: buy 0.3 (the rest of 0.5) "
                 "BTCUSDT entered at 92.00 by order mkt-1, stop-loss order sl-2, take-profit order tp-3. Check the "
                 "account"},
      {"closed in two parts", {entry, TradePointDto(2, "85.00", "exit", "sell", -1.4, 0.01, 0.2, ""),
                               TradePointDto(3, "93.00", "exit", "sell", 0.3, 0.01, 0.3, "")},
       stopped + ". By its trade rows no position was open"},
      {"no trades", {}, stopped + ". By its trade rows no position was open"},
  };
  OnlineCollection store;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Row count and first letter make an ident of its own for every case, such as left-2o,
    // left-2c, left-2p, left-3c and left-0n; a repeated one would overwrite the file of an earlier
    // case.
    Online online = record("left-" + std::to_string(c.rows.size()) + c.what.substr(0, 1), 5, OnlineStatus::RUNNING);
    online.setTradePointDtos(c.rows);
    online.setNote("Order x may still be at the exchange");
    store.save(online);
    // The second pass reads a file that already says ERROR, so it must neither add the note again
    // nor change the status.
    for (int listing = 0; listing < 2; ++listing) {
      const auto list = store.getOnlineList(1, 10, FixedHeldIdents());
      const auto found =
          std::find_if(list.begin(), list.end(), [&](const Online& o) { return o.getIdent() == online.getIdent(); });
      ASSERT_NE(found, list.end());
      EXPECT_EQ(found->getStatus(), OnlineStatus::ERROR);
      EXPECT_EQ(found->getNote(), "Order x may still be at the exchange\n" + c.note);
    }
    // The file says so too, once.
    const auto stored = store.getOnlineById(online.getIdent());
    EXPECT_EQ(stored->getStatus(), OnlineStatus::ERROR);
    EXPECT_EQ(stored->getNote(), "Order x may still be at the exchange\n" + c.note);
  }
  // A run this start holds keeps RUNNING.
  store.save(record("held-running", 6, OnlineStatus::RUNNING));
  // Its start of 6 is later than the 5 of the cases above, which makes it the single record of a
  // page of size 1.
  EXPECT_EQ(store.getOnlineList(1, 1, FixedHeldIdents({"held-running"})).at(0).getStatus(), OnlineStatus::RUNNING);
  EXPECT_EQ(store.getOnlineById(std::string("held-running"))->getStatus(), OnlineStatus::RUNNING);
}

TEST_F(OnlineCollectionTest, PagesAndTheirFailures) {
  OnlineCollection store;
  const FixedHeldIdents none;
  // Refused alike with no folder, an empty folder and five records.
  const auto expectRefusals = [&] {
    for (const auto& [page, size] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {-1, -1}, {0, 100}, {1, -1}}) {
      EXPECT_THROW(store.getOnlineList(page, size, none), std::out_of_range) << page << " " << size;
    }
  };
  EXPECT_TRUE(store.getOnlineList(1, 100, none).empty());
  EXPECT_TRUE(store.getOnlineList(2, 100, none).empty());
  expectRefusals();
  EXPECT_TRUE(fs::is_directory(market::WorkingFolder::APP_FOLDER()));
  EXPECT_FALSE(fs::exists(folder()));
  fs::create_directories(folder());
  EXPECT_TRUE(store.getOnlineList(1, 100, none).empty());
  EXPECT_TRUE(store.getOnlineList(2, 100, none).empty());
  expectRefusals();

  for (int i = 0; i < 5; ++i) store.save(record("run" + std::to_string(i), 100 + i));
  EXPECT_EQ(idents(store.getOnlineList(1, 5, none)), (std::vector<std::string>{"run4", "run3", "run2", "run1", "run0"}));
  // Five records, page 2 of size 3: the range runs from 3 to min(6, 5) = 5, the two oldest.
  EXPECT_EQ(idents(store.getOnlineList(2, 3, none)), (std::vector<std::string>{"run1", "run0"}));
  EXPECT_TRUE(store.getOnlineList(2, 5, none).empty());
  EXPECT_TRUE(store.getOnlineList(3, 5, none).empty());  // past the end
  EXPECT_TRUE(store.getOnlineList(2, 10, none).empty());
  EXPECT_TRUE(store.getOnlineList(7, 0, none).empty());
  expectRefusals();
}

// The order in which a folder yields its files is not specified, so the test asks the folder
// itself instead of assuming names or saving order.
TEST_F(OnlineCollectionTest, EqualStartTimesKeepTheFolderOrder) {
  OnlineCollection store;
  for (const std::string ident : {"x", "y", "z", "w"}) store.save(record(ident, 7));
  std::vector<std::string> folderOrder;
  for (const auto& e : fs::directory_iterator(folder())) folderOrder.push_back(e.path().stem().string());
  EXPECT_EQ(idents(store.getOnlineList(1, 10, FixedHeldIdents())), folderOrder);
}

TEST_F(OnlineCollectionTest, AnUnreadableRecordIsLoggedAndSkipped) {
  OnlineCollection store;
  store.save(record("good", 1));
  common::replaceFileAtomically(folder() / "broken.ol", "{\"ident\":\"broken\",");
  // Well-formed JSON, unlike the file above, with a status the parser refuses: both kinds of
  // failure must leave the good record listed.
  common::replaceFileAtomically(folder() / "bad-status.ol", R"({"ident":"bad-status","status":"STOPPED"})");
  marovex::testing::LogCapture log(spdlog::level::err);
  EXPECT_EQ(idents(store.getOnlineList(1, 10, FixedHeldIdents())), (std::vector<std::string>{"good"}));
  EXPECT_TRUE(log.contains("Error when read online : " + fs::absolute(folder() / "broken.ol").string()));
  EXPECT_TRUE(log.contains("bad-status.ol"));
  EXPECT_THROW(store.getOnlineById(std::string("broken")), StoreError);
  EXPECT_TRUE(store.getOnlineById(std::string("good")));
}

TEST_F(OnlineCollectionTest, LookupsOfNoRecordAnswerNone) {
  OnlineCollection store;
  store.save(record("present", 1));
  // One record is stored, so an empty store cannot be the reason for these answers; an unsafe or
  // absent ident must not throw either.
  for (const std::optional<std::string>& ident :
       {std::optional<std::string>("absent"), std::optional<std::string>(""), std::optional<std::string>(".."),
        std::optional<std::string>("online/present"), std::optional<std::string>(std::nullopt)}) {
    EXPECT_FALSE(store.getOnlineById(ident)) << ident.value_or("(none)");
  }
}

TEST_F(OnlineCollectionTest, ReadingSkipsUnknownKeysAndSavingDropsThem) {
  OnlineCollection store;
  store.save(record("extra", 1));
  std::string text = common::readWholeFile(folder() / "extra.ol");
  // Placed just behind the opening brace, with its own comma, so the text stays valid JSON.
  text.insert(1, "\"future\":{\"a\":[1,2]},");
  const std::string rows = "\"tradePointDtos\":[],";
  // The search relies on the exact compact text of the writer; without a match the erase below
  // would throw instead of giving a plain test failure.
  ASSERT_NE(text.find(rows), std::string::npos);
  text.erase(text.find(rows), rows.size());
  common::replaceFileAtomically(folder() / "extra.ol", text);
  const auto read = store.getOnlineById(std::string("extra"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->getTradePointDtos() && read->getTradePointDtos()->empty());
  store.save(*read);
  EXPECT_EQ(common::readWholeFile(folder() / "extra.ol").find("future"), std::string::npos);
}

TEST_F(OnlineCollectionTest, AFailedSaveKeepsTheFormerDocumentOrLeavesNone) {
  OnlineCollection store;
  const Online good = record("fees", 1);
  Online incomplete = good;
  // The copy gets a new request object: clearing fields through the old pointer could also change
  // `good`, which may share it.
  incomplete.setOnlineRequest(std::make_shared<OnlineRequest>());  // no fees, balance or pre-fetch count
  EXPECT_THROW(store.save(incomplete), std::invalid_argument);
  EXPECT_FALSE(fs::exists(folder() / "fees.ol"));
  store.save(good);
  const std::string before = common::readWholeFile(folder() / "fees.ol");
  EXPECT_THROW(store.save(incomplete), std::invalid_argument);
  EXPECT_EQ(common::readWholeFile(folder() / "fees.ol"), before);
  EXPECT_THROW(store.save(record("back\\slash", 1)), std::invalid_argument);
  // One entry in the folder means that neither the refused saves nor the replacing left a second
  // file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(OnlineCollectionTest, ConcurrentSavesOfOneRecordLeaveOneWholeDocument) {
  Online online = record("busy", 1);
  std::vector<TradePointDto> rows(2000);
  online.setTradePointDtos(rows);
  {
    std::vector<std::jthread> savers;
    for (int t = 0; t < 4; ++t) {
      savers.emplace_back([&] {
        // A store of its own for each thread: the saves are kept apart by the shared lock map and
        // not by a common object.
        OnlineCollection store;
        for (int i = 0; i < 20; ++i) store.save(online);
      });
    }
  }
  const auto read = OnlineCollection().getOnlineById(std::string("busy"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->getTradePointDtos()->size(), rows.size());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace marovex::web
