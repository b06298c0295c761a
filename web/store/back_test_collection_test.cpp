#include "web/store/back_test_collection.h"

#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "common/bzip2.h"
#include "common/file_util.h"
#include "market/source/working_folder.h"
#include "testing/support/fixed_held_idents.h"
#include "testing/support/log_capture.h"
#include "testing/support/shell_command.h"
#include "testing/support/temporary_home.h"
#include "web/store/store_error.h"
#include "web/store/store_files.h"

namespace marovex::web {
namespace {

namespace fs = std::filesystem;
using marovex::testing::FixedHeldIdents;
using marovex::testing::runShell;
using marovex::testing::shellQuoted;

// NaN is unequal to itself, so the tests check it with std::isnan, by its place in a sort order or
// by comparing JSON text, not by comparing the numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();


// While alive, the calling thread obeys file permissions even when it runs as root: the capabilities that
// override them leave its effective set (they stay permitted and come back at the end).
class WithoutFileAccessOverride {
 public:
  // Reads the thread's current sets into saved_ first, then applies a reduced copy, so the
  // destructor has the exact earlier state to put back. If either call fails the constructor
  // throws, and a test cannot go on believing that permissions are enforced.
  WithoutFileAccessOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) throw std::runtime_error("capget failed");
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Version 3 of the interface splits the capabilities over two 32-bit words. Both of these have
    // numbers below 32, so clearing bits in the first word is enough.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header_, reduced) != 0) throw std::runtime_error("capset failed");
  }
  ~WithoutFileAccessOverride() { ::syscall(SYS_capset, &header_, saved_); }
  // A copy would put the saved sets back when it ended, while the original might still need them
  // reduced.
  WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
  WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;

 private:
  // Pid 0 means the calling thread, so other threads of the test process keep their capabilities.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

class BackTestCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override { marovex::testing::useTemporaryHome(); }

  static fs::path app() { return market::WorkingFolder::APP_FOLDER(); }
  static fs::path resultFolder() { return app() / "backtestresult"; }

  // The status given here is not necessarily the one reported back, because the run counts take
  // part in it. WAITING with 1 of 3 runs done reports RUNNING, and with 3 of 3 FINISHED, while
  // ERROR with 1 of 3 stays ERROR.
  static std::shared_ptr<BackTest> record(const std::string& ident, BackTestStatus status, int64_t priority,
                                          int32_t total = 3, int32_t done = 0) {
    auto backTest = std::make_shared<BackTest>();
    backTest->setIdent(ident);
    backTest->setStatus(status);
    backTest->setPriority(priority);
    backTest->setTotalBackTestRun(total);
    backTest->setTotalBackTestRunDone(done);
    return backTest;
  }

  // Colour and style are fixed, so two plots built here differ in their JSON, and therefore in
  // their digest, just when name or values differ.
  static PlotDto plot(const std::string& name, std::vector<double> values) {
    PlotDto p;
    p.setName(name);
    p.setColor("#000000");
    p.setStyle("line");
    p.setValues(std::move(values));
    return p;
  }

  static BackTestResult result(double profit, std::vector<std::vector<PlotDto>> chartsPlots = {}) {
    BackTestResult r;
    r.getRunFigures().profit = profit;
    std::vector<ChartDto> charts;
    for (auto& plots : chartsPlots) {
      ChartDto chart;
      chart.setName("chart" + std::to_string(charts.size()));
      chart.setPlotList(std::move(plots));
      charts.push_back(std::move(chart));
    }
    r.setChartDtos(std::move(charts));
    r.setCandleDtos(std::vector<CandleDto>{CandleDto(1, 2, 3, 4, 5, 6, 7)});  // must not be stored
    return r;
  }

  // Two candles, against the single different one that result() carries, so a read shows which
  // source its candles came from. The last volume is -0.0 to check that the sign survives the JSON
  // text.
  static std::vector<CandleDto> candles() {
    return {CandleDto(0, 59'999, 1.5, 2.5, 3.0, 1.0, 10.0), CandleDto(60'000, 119'999, 2.5, 2.0, 2.75, 1.75, -0.0)};
  }

  static BackTestRun run(const std::string& ident, const std::string& id, double profit) {
    BackTestRun r(OrderedMap{{"fast", id}});
    r.setIdent(ident);
    r.setId(ident + "_fast=" + id);
    r.setDone(true);
    r.getRunFigures().profit = profit;
    return r;
  }

  static std::vector<std::string> ids(const std::vector<BackTestRun>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.getId().substr(r.getId().rfind('=') + 1));
    return out;
  }

  // Directory iteration has no defined order, so the names are sorted to make the answer
  // repeatable.
  static std::vector<std::string> files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(BackTestCollectionTest, ResultBlocksFollowEachOtherAndTheWholeFileIsMultiStreamBzip2) {
  BackTestCollection store;
  const std::string ident = "bot_binance_future_BTCUSDT_2024-01-01_2024-02-01_2024-05-06-07-08";
  store.saveCandles(ident, candles());
  std::vector<ResultBlock> blocks;
  for (double profit : {1.5, -2.0, kNaN}) {
    BackTestResult r = result(profit);
    blocks.push_back(store.saveBackTestResult(ident, r));
    EXPECT_TRUE(r.getCandleDtos() && r.getCandleDtos()->empty());
  }
  const fs::path bts = resultFolder() / (ident + ".bts");
  EXPECT_EQ(blocks[0].position, 0);
  EXPECT_EQ(blocks[1].position, blocks[0].len);
  EXPECT_EQ(blocks[2].position, blocks[0].len + blocks[1].len);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(bts)), blocks[2].position + blocks[2].len);
  const std::string bytes = common::readWholeFile(bts);
  for (const auto& b : blocks) EXPECT_EQ(bytes.substr(static_cast<size_t>(b.position), 4), "BZh9");

  const auto system = runShell("bzip2 -dc " + shellQuoted(bts.string()));
  ASSERT_EQ(system.exitCode, 0);
  ASSERT_EQ(std::count(system.out.begin(), system.out.end(), '\n'), 3);
  const std::string firstLine = system.out.substr(0, system.out.find('\n'));
  EXPECT_EQ(BackTestResult::fromJson(firstLine).getRunFigures().profit, 1.5);
  EXPECT_NE(firstLine.find("\"candleDtos\":[]"), std::string::npos);

  const BackTestResult second = store.getBackTestResult(ident, blocks[1].position, blocks[1].len);
  EXPECT_EQ(second.getRunFigures().profit, -2.0);
  ASSERT_TRUE(second.getCandleDtos());
  ASSERT_EQ(second.getCandleDtos()->size(), 2u);
  EXPECT_EQ(second.getCandleDtos()->at(1).getClose(), 2.0);
  EXPECT_TRUE(std::signbit(second.getCandleDtos()->at(1).getVolume()));
  EXPECT_TRUE(std::isnan(store.getBackTestResult(ident, blocks[2].position, blocks[2].len).getRunFigures().profit));
  // A length beyond the block, still inside the file, reads the same first stream.
  EXPECT_EQ(store.getBackTestResult(ident, blocks[0].position, blocks[0].len + blocks[1].len).getRunFigures().profit, 1.5);
}

TEST_F(BackTestCollectionTest, CandlesReadWhileWritingGiveTheWholeReadsBytesAndDamageFailsTheWriting) {
  BackTestCollection store;
  const std::string ident = "streamed";
  // Enough candles for several decompressed pieces, and none.
  for (const size_t count : {size_t{0}, size_t{2}, size_t{40'000}}) {
    std::vector<CandleDto> many;
    for (size_t i = 0; i < count; ++i) {
      const auto t = static_cast<int64_t>(i) * 60'000;
      many.emplace_back(t, t + 59'999, 1.5 + static_cast<double>(i) / 3.0, 2.5, 3.0, -0.0, 1e-7 * static_cast<double>(i));
    }
    store.saveCandles(ident, many);
    BackTestResult r = result(1.5);
    const ResultBlock block = store.saveBackTestResult(ident, r);
    const std::string whole = store.getBackTestResult(ident, block.position, block.len).toJson();
    const BackTestResult streamed =
        store.getBackTestResult(ident, block.position, block.len, BackTestCollection::CandleReading::WhileWriting);
    EXPECT_EQ(streamed.toJson(), whole) << count;
  }
  for (const std::string& damaged : {std::string("[{\"beginTime\":1}"), std::string("{\"beginTime\":1}]"),
                                     std::string("[{\"beginTime\":1}{\"beginTime\":2}]"), std::string("[] x")}) {
    common::replaceFileAtomically(resultFolder() / (ident + ".cndl"), common::bzip2Compress(damaged));
    BackTestResult r = result(1.5);
    const ResultBlock block = store.saveBackTestResult(ident, r);
    const BackTestResult streamed =
        store.getBackTestResult(ident, block.position, block.len, BackTestCollection::CandleReading::WhileWriting);
    EXPECT_THROW(streamed.toJson(), StoreError) << damaged;
  }
}

TEST_F(BackTestCollectionTest, CandleFileIsOneBzip2StreamOfTheCandleArray) {
  const std::string ident = "candles";
  BackTestCollection().saveCandles(ident, candles());
  const auto system = runShell("bzip2 -dc " + shellQuoted((resultFolder() / (ident + ".cndl")).string()));
  EXPECT_EQ(system.exitCode, 0);
  // The whole text is compared, so a trailing newline, which result blocks do have, would fail
  // here.
  EXPECT_EQ(system.out, listToJson(candles()));
}

// Follows plots from the result into their own files and back. Four plots are drawn over two runs
// but have two distinct contents, so two files must remain.
TEST_F(BackTestCollectionTest, PlotsAreStoredOncePerContentUnderTheirMd5) {
  BackTestCollection store;
  const std::string ident = "plots";
  store.saveCandles(ident, candles());
  const PlotDto fast = plot("fast", {1.0, kNaN});
  const PlotDto slow = plot("slow", {2.0, 3.0});
  // The first chart draws one plot twice and the second chart draws none, which covers a repeated
  // digest and an empty digest list in one result.
  BackTestResult first = result(1.0, {{fast, fast, slow}, {}});
  const ResultBlock a = store.saveBackTestResult(ident, first);
  const auto& storedCharts = *first.getChartDtos();
  ASSERT_EQ(storedCharts[0].getPlotListHash()->size(), 3u);
  // The digest list keeps repeats and order, since the reader rebuilds a chart's plots from it
  // entry by entry. Dropping the repeat would lose a plot on reading.
  EXPECT_EQ(storedCharts[0].getPlotListHash()->at(0), storedCharts[0].getPlotListHash()->at(1));
  EXPECT_TRUE(storedCharts[0].getPlotList()->empty());
  EXPECT_TRUE(storedCharts[1].getPlotListHash()->empty());

  BackTestResult second = result(2.0, {{slow}});  // a later run drawing the same plot shares its file
  store.saveBackTestResult(ident, second);
  std::vector<std::string> plotFiles;
  for (const auto& name : files(resultFolder())) {
    // The folder also holds the ident's .bts and .cndl files, which are not part of this count.
    if (name.size() > 5 && name.substr(name.size() - 5) == ".plot") plotFiles.push_back(name);
  }
  ASSERT_EQ(plotFiles.size(), 2u);
  for (const auto& name : plotFiles) {
    const auto md5 = runShell("md5sum " + shellQuoted((resultFolder() / name).string()));
    // md5sum prints 32 lower-case hex digits before the file name. The store writes them in upper
    // case, the one form its reader accepts, so they are converted before comparing.
    std::string digest = md5.out.substr(0, 32);
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    EXPECT_EQ(name, ident + "_" + digest + ".plot");
  }

  const BackTestResult back = store.getBackTestResult(ident, a.position, a.len);
  const auto& charts = *back.getChartDtos();
  ASSERT_EQ(charts[0].getPlotList()->size(), 3u);
  // Compared as JSON because this plot contains a NaN, which would make a comparison of the values
  // fail even for an exact copy.
  EXPECT_EQ(charts[0].getPlotList()->at(1).toJson(), fast.toJson());
  EXPECT_EQ(charts[0].getPlotList()->at(2).toJson(), slow.toJson());
  EXPECT_EQ(charts[0].getPlotListHash()->size(), 3u);  // kept in the answer
  EXPECT_TRUE(charts[1].getPlotList()->empty());
}

// Stores the same runs with and without a digest cache and compares the files byte for byte, since
// the cache may save work but must not change what is stored.
TEST_F(BackTestCollectionTest, AJobsPlotCacheLeavesEveryStoredByteAsItWas) {
  BackTestCollection store;
  // 0.0 and -0.0 are equal as numbers but differ as text. A cache that matched plots by comparing
  // values with == would give the second plot the first one's digest, and the wrong file would be
  // named.
  const PlotDto zero = plot("level", {0.0, 1.0});
  const PlotDto negativeZero = plot("level", {-0.0, 1.0});  // another text, so another file
  const PlotDto other = plot("other", {kNaN});
  // The nesting is runs, then charts, then plots. Plots come back within a run and in later runs,
  // so the shared cache gets repeats of both kinds.
  const std::vector<std::vector<std::vector<PlotDto>>> runs = {
      {{zero, other}, {zero}}, {{negativeZero, other}}, {{zero}, {other, negativeZero}}};
  PlotDigestCache cache;
  const auto storeRuns = [&](const std::string& ident, PlotDigestCache* plots) {
    for (size_t i = 0; i < runs.size(); ++i) {
      BackTestResult r = result(static_cast<double>(i), runs[i]);
      store.saveBackTestResult(ident, r, plots);
    }
  };
  storeRuns("plain", nullptr);
  storeRuns("cached", &cache);
  // Cuts the ident off the file names, so that "plain_<digest>.plot" and "cached_<digest>.plot"
  // land under the same key.
  const auto storedFiles = [&](const std::string& ident) {
    std::map<std::string, std::string> bytes;
    for (const auto& name : files(resultFolder())) {
      if (name.rfind(ident, 0) == 0) bytes[name.substr(ident.size())] = common::readWholeFile(resultFolder() / name);
    }
    return bytes;
  };
  const auto plain = storedFiles("plain");
  EXPECT_EQ(plain.size(), 4u);  // the result file and three plots
  // Covers the result file too, whose blocks contain the digests, so a wrong digest from the cache
  // would show there even if the plot files matched.
  EXPECT_EQ(storedFiles("cached"), plain);
}

// A result or candle file that decodes to far more than its blocks may hold is damage, read no further.
TEST_F(BackTestCollectionTest, BlocksThatDecodeBeyondTheirBoundFailTheRead) {
  BackTestCollection store;
  const std::string ident = "inflated";
  BackTestResult first = result(1.0, {});
  const ResultBlock good = store.saveBackTestResult(ident, first);
  store.saveCandles(ident, candles());
  const fs::path results = resultFolder() / (ident + ".bts");
  // Valid bzip2 of 40 MB of blanks, a few dozen bytes: more than any block the store writes decodes to.
  const std::string bomb = runShell("head -c 40000000 /dev/zero | tr '\\0' ' ' | bzip2 -9c").out;
  ASSERT_LT(bomb.size(), 1000u);
  const auto position = static_cast<int64_t>(fs::file_size(results));
  common::appendWithRollback(results, bomb);
  BackTestRun named = run(ident, "bomb", 1.0);  // a range a run names: damage, not absence
  named.setPosition(position);
  named.setLen(static_cast<int64_t>(bomb.size()));
  store.saveBackTestRun(named);
  const auto failureOf = [&](int64_t at, int64_t len) -> std::string {
    try {
      store.getBackTestResult(ident, at, len);
    } catch (const NotStoredError& e) {
      return std::string("not stored: ") + e.what();
    } catch (const StoreError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(failureOf(good.position, good.len), "");
  EXPECT_NE(failureOf(position, static_cast<int64_t>(bomb.size())).find("decodes to more than"), std::string::npos);
  common::replaceFileAtomically(resultFolder() / (ident + ".cndl"), bomb);
  const std::string candleFailure = failureOf(good.position, good.len);
  EXPECT_NE(candleFailure.find("Cannot read candle file"), std::string::npos) << candleFailure;
  EXPECT_NE(candleFailure.find("decodes to more than"), std::string::npos) << candleFailure;
}

TEST_F(BackTestCollectionTest, ResultReadsThatCannotSucceedFailAndFreeTheLock) {
  BackTestCollection store;
  const std::string ident = "broken";
  BackTestResult plotted = result(1.0, {{plot("p", {1.0})}});
  const ResultBlock block = store.saveBackTestResult(ident, plotted);
  const auto fileSize = static_cast<int64_t>(fs::file_size(resultFolder() / (ident + ".bts")));

  const auto readFails = [&](const std::string& id, int64_t position, int64_t len) {
    try {
      store.getBackTestResult(id, position, len);
      return false;
    } catch (const StoreError&) {
      return true;
    } catch (const std::invalid_argument&) {
      return true;
    } catch (const std::out_of_range&) {
      return true;
    }
  };
  // No candle file yet.
  EXPECT_TRUE(readFails(ident, block.position, block.len));
  store.saveCandles(ident, candles());
  EXPECT_FALSE(readFails(ident, block.position, block.len));
  const struct {
    std::string ident;
    int64_t position, len;
  } cases[] = {
      {ident, 0, fileSize + 1},       // runs past the end
      {ident, fileSize, 1},           // starts at the end
      {ident, 1, block.len - 1},      // not a block start
      {ident, 0, block.len / 2},      // cuts the block short
      {ident, 0, 0},
      {ident, 0, -5},
      {ident, -1, 10},
      {ident, 0, int64_t{1} << 40},   // more than a 32-bit count
      {"absent", 0, 10},
      {"../broken", 0, block.len},
      {"", 0, block.len},
  };
  for (const auto& c : cases) EXPECT_TRUE(readFails(c.ident, c.position, c.len)) << c.position << "+" << c.len;
  // What names nothing stored is told apart from damage.
  EXPECT_THROW(store.getBackTestResult(ident, 0, fileSize + 1), NotStoredError);
  EXPECT_THROW(store.getBackTestResult(ident, fileSize, 1), NotStoredError);
  EXPECT_THROW(store.getBackTestResult("absent", 0, 10), NotStoredError);
  // A range that no run line names holds no block, whether or not its bytes decode.
  EXPECT_THROW(store.getBackTestResult(ident, 1, block.len - 1), NotStoredError);
  EXPECT_THROW(store.getBackTestResult(ident, 0, block.len / 2), NotStoredError);
  for (const int64_t len : {int64_t{0}, int64_t{-5}, int64_t{1} << 40}) {
    EXPECT_THROW(store.getBackTestResult(ident, 0, len), std::out_of_range) << len;
  }
  EXPECT_THROW(store.getBackTestResult(ident, -1, 10), std::out_of_range);
  // A block that a run line names but that no longer decodes is damage, not absence.
  BackTestRun named = run(ident, "named", 1.0);
  named.setPosition(block.position);
  named.setLen(block.len);
  store.saveBackTestRun(named);
  EXPECT_THROW(store.getBackTestResult(ident, 0, block.len / 2), NotStoredError);  // shorter than the block
  {
    std::string bytes = common::readWholeFile(resultFolder() / (ident + ".bts"));
    bytes[static_cast<size_t>(block.position + block.len / 2)] ^= 0x55;
    common::replaceFileAtomically(resultFolder() / (ident + ".bts"), bytes);
  }
  try {
    store.getBackTestResult(ident, block.position, block.len);
    ADD_FAILURE() << "a damaged block was read";
  } catch (const NotStoredError&) {
    ADD_FAILURE() << "a damaged block is not a missing one";
  } catch (const StoreError&) {
  }
  {
    std::string bytes = common::readWholeFile(resultFolder() / (ident + ".bts"));
    bytes[static_cast<size_t>(block.position + block.len / 2)] ^= 0x55;
    common::replaceFileAtomically(resultFolder() / (ident + ".bts"), bytes);
  }

  for (const auto& name : files(resultFolder())) {
    if (name.find(".plot") != std::string::npos) fs::remove(resultFolder() / name);
  }
  EXPECT_TRUE(readFails(ident, block.position, block.len));
  // The lock was released every time: another thread can still append and read.
  auto later = std::async(std::launch::async, [&] {
    BackTestResult plain = result(5.0);
    const ResultBlock b = store.saveBackTestResult(ident, plain);
    return store.getBackTestResult(ident, b.position, b.len).getRunFigures().profit;
  });
  ASSERT_EQ(later.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(later.get(), 5.0);
}

TEST_F(BackTestCollectionTest, ParallelRunsAppendWholeBlocksAndLines) {
  const std::string ident = "parallel";
  std::vector<ResultBlock> blocks(64);
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        BackTestCollection store;
        for (size_t i = t; i < blocks.size(); i += 8) {
          BackTestResult r = result(static_cast<double>(i));
          blocks[i] = store.saveBackTestResult(ident, r);
          BackTestRun line = run(ident, std::to_string(i), static_cast<double>(i));
          line.setPosition(blocks[i].position);
          line.setLen(blocks[i].len);
          store.saveBackTestRun(line);
        }
      });
    }
  }
  std::sort(blocks.begin(), blocks.end(), [](auto& a, auto& b) { return a.position < b.position; });
  int64_t expected = 0;
  for (const auto& b : blocks) {
    EXPECT_EQ(b.position, expected);
    expected += b.len;
  }
  BackTestCollection store;
  const auto lines = store.exportBackTestRun(ident);
  ASSERT_EQ(lines.size(), blocks.size());
  store.saveCandles(ident, candles());
  for (const auto& line : lines) {
    EXPECT_EQ(store.getBackTestResult(ident, line.getPosition(), line.getLen()).getRunFigures().profit,
              line.getRunFigures().profit);
  }
}

// Priorities run from 7 down to 1 and are saved out of order, so the expected list also checks the
// sort by descending priority.
TEST_F(BackTestCollectionTest, ListingCancelsOnlyUnfinishedBacktestsThatNoWorkerHolds) {
  BackTestCollection store;
  store.save(*record("stale-running", BackTestStatus::WAITING, 5, 3, 1));  // reports RUNNING
  store.save(*record("stale-waiting", BackTestStatus::WAITING, 4));
  store.save(*record("held-running", BackTestStatus::WAITING, 3, 3, 2));
  store.save(*record("queued", BackTestStatus::WAITING, 7));
  store.save(*record("finished", BackTestStatus::WAITING, 2, 3, 3));
  store.save(*record("error", BackTestStatus::ERROR, 1, 3, 1));
  store.save(*record("cancel", BackTestStatus::CANCEL, 6));
  const FixedHeldIdents worker({"held-running", "queued"});

  const auto listed = store.getBackTests(1, 100, worker);
  std::vector<std::pair<std::string, BackTestStatus>> seen;
  for (const auto& b : listed) seen.emplace_back(*b->getIdent(), b->getStatus());
  const std::vector<std::pair<std::string, BackTestStatus>> expected = {
      {"queued", BackTestStatus::WAITING},          {"cancel", BackTestStatus::CANCEL},
      {"stale-running", BackTestStatus::CANCEL},    {"stale-waiting", BackTestStatus::CANCEL},
      {"held-running", BackTestStatus::RUNNING},    {"finished", BackTestStatus::FINISHED},
      {"error", BackTestStatus::ERROR},
  };
  EXPECT_EQ(seen, expected);
  // Reads the file directly, since the listing could answer CANCEL without having saved it.
  const auto stored = [&](const std::string& ident) {
    return BackTest::fromJson(common::readWholeFile(app() / "backtest" / (ident + ".bt")))->getStatus();
  };
  EXPECT_EQ(stored("stale-running"), BackTestStatus::CANCEL);
  EXPECT_EQ(stored("held-running"), BackTestStatus::RUNNING);
  EXPECT_EQ(stored("queued"), BackTestStatus::WAITING);
  // Page 2 of size 3 takes the fourth to sixth of seven records, a full page.
  EXPECT_EQ(store.getBackTests(2, 3, worker).size(), 3u);
}

// A worker whose saver writes the backtest FINISHED and lets go of it just as the listing asks.
class FinishingWorker : public HeldIdents {
 public:
  // The listing asks this before it takes the record lock, and save() needs that lock. On the
  // second look the stored status is already FINISHED, so the listing's status check fails first
  // and this is not called again. A call made with the lock held would block on the mutex its own
  // thread owns.
  bool holds(std::string_view ident) const override {
    auto done = std::make_shared<BackTest>();
    done->setIdent(std::string(ident));
    done->setPriority(1);
    done->setTotalBackTestRun(2);
    done->setTotalBackTestRunDone(2);
    BackTestCollection().save(*done);
    return false;
  }
};

TEST_F(BackTestCollectionTest, ListingLooksAgainUnderTheLockBeforeCancelling) {
  BackTestCollection store;
  // One of two runs done reports RUNNING, which is what makes the listing ask the worker at all.
  store.save(*record("finishing", BackTestStatus::WAITING, 1, 2, 1));
  const auto listed = store.getBackTests(1, 10, FinishingWorker());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->getStatus(), BackTestStatus::FINISHED);
  // Checks the file as well as the answer, because a cancellation written over the finished record
  // would lose the worker's last save.
  EXPECT_NE(common::readWholeFile(app() / "backtest" / "finishing.bt").find("\"status\":\"FINISHED\""),
            std::string::npos);
}

TEST_F(BackTestCollectionTest, ListingSkipsUnreadableRecordsAndPagesTheRest) {
  BackTestCollection store;
  const FixedHeldIdents none;
  // Pages past the end are empty; what is refused is refused alike with no folder, an empty one and records.
  const auto expectPages = [&] {
    EXPECT_TRUE(store.getBackTests(2, 10, none).empty());
    EXPECT_TRUE(store.getBackTests(9, 1, none).empty());
    for (const auto& [page, size] : std::vector<std::pair<int32_t, int32_t>>{{-4, -1}, {0, 10}, {0, 0}, {1, -1}}) {
      EXPECT_THROW(store.getBackTests(page, size, none), std::out_of_range) << page << " " << size;
    }
  };
  EXPECT_TRUE(store.getBackTests(1, 10, none).empty());
  expectPages();
  EXPECT_TRUE(fs::is_directory(app()));
  EXPECT_FALSE(fs::exists(app() / "backtest"));

  fs::create_directories(app() / "backtest");
  EXPECT_TRUE(store.getBackTests(1, 10, none).empty());
  expectPages();

  store.save(*record("good", BackTestStatus::CANCEL, 1));
  const fs::path empty = app() / "backtest" / "empty.bt";
  common::replaceFileAtomically(empty, "");
  common::replaceFileAtomically(app() / "backtest" / "bad-status.bt", R"({"ident":"bad-status","status":"DONE"})");
  common::replaceFileAtomically(app() / "backtest" / "notes.txt", "not a record");
  const fs::path locked = app() / "backtest" / "locked.bt";
  common::replaceFileAtomically(locked, record("locked", BackTestStatus::CANCEL, 2)->toJson());
  fs::permissions(locked, fs::perms::none);
  marovex::testing::LogCapture log(spdlog::level::err);
  std::vector<std::shared_ptr<const BackTest>> listed;
  {
    const WithoutFileAccessOverride asOwner;  // root reads any file otherwise
    listed = store.getBackTests(1, 10, none);
  }
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(*listed[0]->getIdent(), "good");
  EXPECT_TRUE(log.contains("Error when read backtest : " + fs::absolute(empty).string()));
  EXPECT_TRUE(log.contains("bad-status.bt"));
  EXPECT_TRUE(log.contains("Error when read backtest : " + fs::absolute(locked).string()));
  expectPages();
}

TEST_F(BackTestCollectionTest, RunPagesSortByFieldName) {
  BackTestCollection store;
  const std::string ident = "sorted";
  struct Line {
    std::string id;
    double profit, profitFactor, drawDownVal;
    bool done;
  };
  const std::vector<Line> lines = {
      {"a", 3, 1.0, 0.0, true}, {"b", 1, kNaN, -0.0, false}, {"c", 2, 0.5, 0.0, true}, {"d", 1, 2.0, -1.0, true}};
  for (const auto& l : lines) {
    BackTestRun r = run(ident, l.id, l.profit);
    r.getRunFigures().profitFactor = l.profitFactor;
    r.getRecordFigures().drawDownVal = l.drawDownVal;
    r.setDone(l.done);
    store.saveBackTestRun(r);
  }
  const struct {
    std::string sortBy;
    std::vector<std::string> order;
  } cases[] = {
      {"profit-", {"a", "c", "b", "d"}},  // equal profits keep file order in both directions
      {"profit+", {"b", "d", "c", "a"}},
      {"profit*", {"b", "d", "c", "a"}},
      {"profitFactor+", {"c", "a", "d", "b"}},  // NaN last ascending
      {"profitFactor-", {"b", "d", "a", "c"}},  // and first descending
      {"drawDownVal+", {"d", "b", "a", "c"}},   // -0.0 before 0.0
      {"isDone+", {"b", "a", "c", "d"}},
      {"id-", {"d", "c", "b", "a"}},
      {"Path+", {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    const auto response = store.getBackTestRun(ident, c.sortBy, 1, 10);
    EXPECT_EQ(ids(*response.getBackTestRuns()), c.order) << c.sortBy;
    EXPECT_EQ(response.getTotalBackTestRun(), 4);
  }
  const auto page = store.getBackTestRun(ident, std::string("profit-"), 2, 3);
  EXPECT_EQ(ids(*page.getBackTestRuns()), (std::vector<std::string>{"d"}));
  EXPECT_EQ(page.getTotalBackTestRun(), 4);
  EXPECT_TRUE(store.getBackTestRun(ident, std::string("profit-"), 2, 4).getBackTestRuns()->empty());
  EXPECT_TRUE(store.getBackTestRun(ident, std::string("profit-"), 3, 4).getBackTestRuns()->empty());
  EXPECT_EQ(store.getBackTestRun(ident, std::string("profit-"), 3, 4).getTotalBackTestRun(), 4);
  EXPECT_THROW(store.getBackTestRun(ident, std::string("profit-"), 0, 4), std::out_of_range);
  EXPECT_THROW(store.getBackTestRun(ident, std::string("profit-"), 1, -4), std::out_of_range);
}

// Each figure sorts by its own value: the run whose figure is 1, 2 or 3 comes first, second or third.
TEST_F(BackTestCollectionTest, EveryFigureOfARunLineSortsByItsOwnKey) {
  const auto check = [&](auto of) {
    using Of = decltype(of);
    for (const auto& column : Of::table) {
      std::vector<BackTestRun> runs;
      for (const int value : {3, 1, 2}) {
        BackTestRun r = run("x", std::to_string(value), 0);
        auto& figures = Of::of(r);
        if (column.real != nullptr) {
          figures.*column.real = value;
        } else {
          figures.*column.whole = value;
        }
        runs.push_back(r);
      }
      BackTestCollection::sortBackTestRuns(runs, std::string(column.key), true);
      EXPECT_EQ(ids(runs), (std::vector<std::string>{"1", "2", "3"})) << column.key;
    }
  };
  check(RunFiguresOf{});
  check(RecordFiguresOf{});
}

TEST_F(BackTestCollectionTest, SortFailuresNameTheField) {
  std::vector<BackTestRun> runs = {run("x", "1", 1), run("x", "2", 2)};
  // comparable selects the expected exception: false for a field that exists but has no order
  // (std::invalid_argument), true for a name that is not found (a runtime error with the look-up
  // failure nested). Neither type derives from the other, so the order of the two handlers does
  // not matter.
  const struct {
    std::string field;
    std::string message;
    bool comparable;
  } cases[] = {
      {"profi", "Error accessing field: profi", true},  // "profit" without a sign loses its last letter
      {"done", "Error accessing field: done", true},    // the key, not the field name
      {"config", "Field is not comparable: config", false},
  };
  for (const auto& c : cases) {
    try {
      BackTestCollection::sortBackTestRuns(runs, c.field, true);
      ADD_FAILURE() << c.field;
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(c.comparable);
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(c.comparable);
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_THROW(std::rethrow_if_nested(e), std::out_of_range);
    }
  }
  // A run without an ident has no value to order by, which fails like a field that cannot be
  // compared.
  BackTestRun noIdent = run("x", "3", 3);
  noIdent.setIdent(std::nullopt);
  runs.push_back(noIdent);
  EXPECT_THROW(BackTestCollection::sortBackTestRuns(runs, "ident", true), std::invalid_argument);
  std::vector<BackTestRun> one = {run("x", "1", 1)};
  EXPECT_NO_THROW(BackTestCollection::sortBackTestRuns(one, "nonsense", true));  // nothing to compare

  BackTestCollection store;
  // The failed sorts left these runs intact, because sortBackTestRuns works out the complete order
  // before it moves the first run.
  store.saveBackTestRun(runs[0]);
  store.saveBackTestRun(runs[1]);
  // The last character is taken as the direction, so "profit" means field "profi" sorted
  // ascending, and that name is unknown.
  EXPECT_THROW(store.getBackTestRun("x", std::string("profit"), 1, 10), std::runtime_error);
  EXPECT_THROW(store.getBackTestRun("x", std::nullopt, 1, 10), std::invalid_argument);
  // Page 9 alone would give std::out_of_range, which is not a std::invalid_argument, so this shows
  // that the sort is checked first.
  EXPECT_THROW(store.getBackTestRun("x", std::string("config+"), 9, 10), std::invalid_argument);  // before paging
}

TEST_F(BackTestCollectionTest, MissingOrUnsafeRunListsReadAsEmpty) {
  BackTestCollection store;
  for (const std::string ident : {"absent", "../x", "", "a/b"}) {
    const auto response = store.getBackTestRun(ident, std::nullopt, 7, 3);
    EXPECT_TRUE(response.getBackTestRuns()->empty());
    EXPECT_EQ(response.getTotalBackTestRun(), 0);
    EXPECT_TRUE(store.exportBackTestRun(ident).empty());
    // Refused as for a stored run list.
    EXPECT_THROW(store.getBackTestRun(ident, std::nullopt, 7, -1), std::out_of_range);
    EXPECT_THROW(store.getBackTestRun(ident, std::nullopt, 0, 3), std::out_of_range);
  }
  EXPECT_THROW(store.saveBackTestRun(run("../x", "1", 1)), std::invalid_argument);
  EXPECT_THROW(store.save(*record("a\\b", BackTestStatus::WAITING, 1)), std::invalid_argument);
  EXPECT_THROW(store.saveCandles("..", candles()), std::invalid_argument);
  EXPECT_FALSE(fs::exists(app() / "x.btr"));
  EXPECT_FALSE(fs::exists(app() / "backtestrun"));
}

TEST_F(BackTestCollectionTest, TornLastRunLineIsSkippedAndCutBeforeTheNextAppend) {
  BackTestCollection store;
  const std::string ident = "torn";
  const fs::path btr = app() / "backtestrun" / (ident + ".btr");
  store.saveBackTestRun(run(ident, "1", 1));
  store.saveBackTestRun(run(ident, "2", 2));
  const std::string whole = common::readWholeFile(btr);
  // The 40 bytes have no newline, so they lie after the last whole line and readers leave them
  // out.
  common::replaceFileAtomically(btr, whole + run(ident, "3", 3).toJson().substr(0, 40));  // killed mid-append
  {
    marovex::testing::LogCapture log(spdlog::level::warn);
    EXPECT_EQ(store.exportBackTestRun(ident).size(), 2u);
    EXPECT_EQ(store.getBackTestRun(ident, std::string("profit+"), 1, 10).getTotalBackTestRun(), 2);
    EXPECT_TRUE(log.contains("Skipping the torn end of"));
  }
  store.saveBackTestRun(run(ident, "4", 4));
  // Without the cut, run 4 would have been joined to the fragment of run 3 in one unparsable line,
  // and its append would have been lost.
  EXPECT_EQ(ids(store.exportBackTestRun(ident)), (std::vector<std::string>{"1", "2", "4"}));

  // A complete but unparsable last line is skipped too; the same damage before it fails, naming the line.
  common::replaceFileAtomically(btr, whole + "{\"profit\":\"many\"}\n");
  // This line ends in a newline and so counts as whole. It is skipped because it ends exactly
  // where the read length ends.
  EXPECT_EQ(store.exportBackTestRun(ident).size(), 2u);
  common::replaceFileAtomically(btr, "{\"profit\":\"many\"}\n" + whole);
  try {
    store.exportBackTestRun(ident);
    FAIL();
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos) << e.what();
  }
}

TEST_F(BackTestCollectionTest, SettlingRecordsAtStartTellsWhatTheirRunListsHold) {
  using S = BackTestStatus;
  const struct {
    std::string ident;
    S status;
    int32_t total, done, lines;
    bool linesBeforeRecord;  // the record was saved after its last run line
    S settled;
    int32_t settledDone;
  } cases[] = {
      {"killed-after-last-line", S::RUNNING, 3, 2, 3, false, S::FINISHED, 3},
      {"killed-with-runs-left", S::RUNNING, 130, 118, 120, false, S::CANCEL, 120},
      {"waiting-with-lines", S::WAITING, 30, 0, 28, false, S::CANCEL, 28},
      {"waiting-without-lines", S::WAITING, 3, 0, 0, false, S::CANCEL, 0},
      {"saved-after-its-lines", S::RUNNING, 5, 2, 2, true, S::CANCEL, 2},
      {"error-counting-late", S::ERROR, 4, 1, 3, false, S::ERROR, 3},
      {"cancel-whose-runs-went-on", S::CANCEL, 3, 1, 3, false, S::FINISHED, 3},
      {"cancel-with-every-run-counted", S::CANCEL, 2, 2, 0, false, S::FINISHED, 2},
      {"cancel-as-saved", S::CANCEL, 4, 1, 1, true, S::CANCEL, 1},
      {"finished", S::FINISHED, 2, 2, 2, true, S::FINISHED, 2},
  };
  BackTestCollection store;
  const auto bt = [&](const std::string& ident) { return app() / "backtest" / (ident + ".bt"); };
  for (const auto& c : cases) {
    const auto appendLines = [&] {
      for (int32_t i = 0; i < c.lines; ++i) store.saveBackTestRun(run(c.ident, std::to_string(i), i));
    };
    if (c.linesBeforeRecord) appendLines();
    store.save(*record(c.ident, c.status == S::RUNNING ? S::WAITING : c.status, 1, c.total, c.done));
    if (!c.linesBeforeRecord) appendLines();
  }
  common::replaceFileAtomically(app() / "backtest" / "damaged.bt", "{\"ident\":\"damaged\",");
  std::map<std::string, std::string> before;
  for (const auto& c : cases) before[c.ident] = common::readWholeFile(bt(c.ident));

  marovex::testing::LogCapture log(spdlog::level::info);
  size_t changed = 0;
  for (const auto& c : cases) changed += c.settled != c.status || c.settledDone != c.done;
  EXPECT_EQ(store.settleRecords(), changed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ident);
    const auto settled = BackTest::fromJson(common::readWholeFile(bt(c.ident)));
    EXPECT_EQ(settled->getStatus(), c.settled);
    EXPECT_EQ(settled->getTotalBackTestRunDone().load(), c.settledDone);
    EXPECT_EQ(settled->getTotalBackTestRun(), c.total);
    if (c.settled == c.status && c.settledDone == c.done) {
      EXPECT_EQ(common::readWholeFile(bt(c.ident)), before[c.ident]);
    }
  }
  EXPECT_TRUE(log.contains("Backtest killed-with-runs-left was left RUNNING with 120 of 130 runs stored: now CANCEL"));
  EXPECT_TRUE(log.contains("Cannot settle backtest record " + fs::absolute(app() / "backtest" / "damaged.bt").string()));
  EXPECT_EQ(common::readWholeFile(app() / "backtest" / "damaged.bt"), "{\"ident\":\"damaged\",");
  EXPECT_EQ(store.settleRecords(), 0u);  // settled once for all
}

TEST_F(BackTestCollectionTest, LeftTemporariesOfEndedProcessesAreRemoved) {
  // A process id that is surely gone: a child that has ended and been reaped.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string gone = std::to_string(child);
  const std::string alive = std::to_string(::getpid());

  const std::vector<fs::path> left = {
      app() / "backtest" / ("a.bt." + gone + "-0.tmp"),
      app() / "backtestrun" / ("a.btr." + gone + "-17.tmp"),
      app() / "backtestresult" / ("a_0123.plot." + gone + "-3.tmp"),
      app() / "backtestresult" / ("a.cndl." + gone + "-4.tmp"),
      app() / "online" / ("bot-BTC-x-1.ol." + gone + "-5.tmp"),
  };
  const std::vector<fs::path> kept = {
      app() / "backtest" / ("a.bt." + alive + "-1.tmp"),  // a running writer's
      app() / "backtest" / "a.bt",
      app() / "backtest" / "notes.tmp",
      app() / "backtest" / ("a.bt." + gone + ".tmp"),
      app() / "backtest" / ("a.bt." + gone + "-x.tmp"),
      app() / "online" / ("a.ol." + gone + "-5.tmp.bak"),
      app() / ("elsewhere." + gone + "-1.tmp"),
  };
  for (const auto& file : left) common::createFileIfAbsent((fs::create_directories(file.parent_path()), file), "part");
  for (const auto& file : kept) common::createFileIfAbsent((fs::create_directories(file.parent_path()), file), "part");
  fs::create_directories(app() / "backtest" / ("folder." + gone + "-2.tmp"));

  EXPECT_EQ(store_files::removeLeftTemporaries(), left.size());
  for (const auto& file : left) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::is_directory(app() / "backtest" / ("folder." + gone + "-2.tmp")));
}

// Kills a process that keeps rewriting one record and checks that the file still parses and holds
// a single version.
TEST_F(BackTestCollectionTest, AKillDuringARewriteLeavesTheOldOrTheNewRecord) {
  const std::string ident = "killed";
  const fs::path folder = app() / "backtest";
  const fs::path bt = folder / (ident + ".bt");
  const auto big = [&](char fill) {
    auto backTest = record(ident, BackTestStatus::WAITING, 1);
    // The note is 8 MiB of one letter. The size keeps a write going long enough to be caught, and
    // the single letter makes a mix of two versions visible.
    backTest->setNote(std::string(8 << 20, fill));
    return backTest;
  };
  BackTestCollection().save(*big('a'));
  // The versions differ only in the fill letter and so have the same size, which makes a smaller
  // file in the folder a part-written one.
  const uintmax_t whole = fs::file_size(bt);
  // True while some file of the folder is part-written: the moment to kill the writer.
  const auto midWrite = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      // A temporary can be renamed away between being listed and being measured, so an error here
      // means moving on to the next entry.
      const uintmax_t size = entry.file_size(error);
      if (!error && size < whole) return true;
    }
    return false;
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      // A leftover would make midWrite true at once, and the next child would be killed before it
      // had started to write.
      if (entry.path() != bt) fs::remove(entry.path());  // the last round's torn temporary
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child has no way out of this loop and ends by the signal. Switching between b and c
      // makes each save replace different content.
      for (char fill = 'b';; fill = fill == 'b' ? 'c' : 'b') BackTestCollection().save(*big(fill));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!midWrite() && std::chrono::steady_clock::now() < deadline) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Confirms that the child died from a signal and did not end by itself, for instance after a
    // failed save.
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto note = *BackTest::fromJson(common::readWholeFile(bt))->getNote();
    ASSERT_EQ(note.size(), size_t{8} << 20);
    // The count of the first letter equals the length just when the whole note is that letter, so
    // the old and new versions were not mixed.
    EXPECT_EQ(std::count(note.begin(), note.end(), note.front()), static_cast<std::ptrdiff_t>(note.size()));
  }
  EXPECT_EQ(BackTestCollection().getBackTests(1, 10, FixedHeldIdents({ident})).size(), 1u);  // temporaries are not listed
}

}  // namespace
}  // namespace marovex::web
