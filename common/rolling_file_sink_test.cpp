/*
 * Drives the sink with lines whose times are set by hand, then compares the names and contents of
 * the files left in a temporary folder. The fixture builds sinks over one daily pattern and varies
 * only the limits, so each test isolates rolling by size, rolling by date, resuming or deletion.
 * Tests that need files from an earlier run create them before the first write, because that is
 * when the sink looks for them.
 */
#include "common/rolling_file_sink.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/temporary_folder.h"

#include "common/file_util.h"

namespace marovex::common {
namespace {

constexpr int64_t kDay = 24LL * 60 * 60 * 1000;

class RollingFileSinkTest : public ::testing::Test {
 protected:

  std::shared_ptr<RollingFileSink> sink(uint64_t maxFileSize, int maxHistoryDays = 0, uint64_t totalSizeCap = 0) {
    auto made = std::make_shared<RollingFileSink>(RollingFilePolicy{
        (folder_ / "logs/app.%d{yyyy-MM-dd}.%i.log").string(), maxFileSize, maxHistoryDays, totalSizeCap});
    // Only the message and its line end are written, so a text of n characters takes n + 1 bytes
    // and the limits below can be counted by hand.
    made->set_pattern("%v");
    return made;
  }

  // Noon of a local day, so that the date does not depend on the zone's offset.
  static int64_t localNoon(int year, int month, int day) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    // A negative value lets std::mktime find out whether daylight saving time applies on that day.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * 1000;
  }

  static void write(RollingFileSink& sink, int64_t millis, const std::string& text) {
    spdlog::details::log_msg msg(spdlog::source_loc{}, "test", spdlog::level::info, text);
    // Replaces the time of creation; the sink takes the file's date from this field.
    msg.time = spdlog::log_clock::time_point(std::chrono::milliseconds(millis));
    sink.log(msg);
  }

  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "logs")) names.insert(entry.path().filename().string());
    return names;
  }
  std::string content(const std::string& name) const { return readWholeFile(folder_ / "logs" / name); }

  testing::TemporaryFolder temporary_;
  // Refers into temporary_, so it must stay declared after it: members are initialised in order of
  // declaration.
  const std::filesystem::path& folder_ = temporary_.path();
};

TEST_F(RollingFileSinkTest, StartsANewIndexBeforeALineWouldPassTheSize) {
  auto log = sink(20);
  const int64_t day = localNoon(2024, 3, 5);
  write(*log, day, "0123456789");  // 11 bytes with the line end
  write(*log, day, "abcdefgh");    // 20 in all: still fits
  write(*log, day, "x");           // would make 22
  write(*log, day, "a line longer than the whole size");
  EXPECT_EQ(files(), (std::set<std::string>{"app.2024-03-05.0.log", "app.2024-03-05.1.log", "app.2024-03-05.2.log"}));
  EXPECT_EQ(content("app.2024-03-05.0.log"), "0123456789\nabcdefgh\n");
  EXPECT_EQ(content("app.2024-03-05.1.log"), "x\n");
  EXPECT_EQ(content("app.2024-03-05.2.log"), "a line longer than the whole size\n");
}

TEST_F(RollingFileSinkTest, StartsEachDayAtIndexZero) {
  auto log = sink(8);
  // "first" takes 6 bytes and "second" 7, which together pass the limit of 8 and force index 1;
  // the new day then starts again at 0.
  write(*log, localNoon(2024, 3, 5), "first");
  write(*log, localNoon(2024, 3, 5), "second");
  write(*log, localNoon(2024, 3, 6), "third");
  EXPECT_EQ(files(), (std::set<std::string>{"app.2024-03-05.0.log", "app.2024-03-05.1.log", "app.2024-03-06.0.log"}));
  EXPECT_EQ(content("app.2024-03-06.0.log"), "third\n");
  EXPECT_EQ(log->currentFile().filename(), "app.2024-03-06.0.log");
}

TEST_F(RollingFileSinkTest, GoesOnWithTheHighestIndexOfTheDayAfterARestart) {
  std::filesystem::create_directories(folder_ / "logs");
  std::ofstream(folder_ / "logs/app.2024-03-05.0.log") << "old\n";
  // The gap between 0 and 3 is deliberate: the highest index counts, not the number of files or
  // the first free one.
  std::ofstream(folder_ / "logs/app.2024-03-05.3.log") << "older run\n";
  auto log = sink(1024);
  write(*log, localNoon(2024, 3, 5), "new");
  EXPECT_EQ(content("app.2024-03-05.3.log"), "older run\nnew\n");
  EXPECT_EQ(content("app.2024-03-05.0.log"), "old\n");
}

TEST_F(RollingFileSinkTest, DeletesFilesDatedBeforeTheHistory) {
  std::filesystem::create_directories(folder_ / "logs");
  // The last two names carry old dates but differ from the pattern in prefix or ending, so they
  // must survive. 2024-02-03 falls one day before the limit.
  for (const char* name : {"app.2024-01-31.0.log", "app.2024-02-03.0.log", "app.2024-02-04.0.log", "app.2024-02-04.1.log",
                           "app.2024-03-04.0.log", "other.2020-01-01.0.log", "app.2020-01-01.0.log.gz"}) {
    std::ofstream(folder_ / "logs" / name) << "x\n";
  }
  auto log = sink(1024, 30);
  write(*log, localNoon(2024, 3, 5), "today");  // thirty days back is 2024-02-04
  EXPECT_EQ(files(), (std::set<std::string>{"app.2024-02-04.0.log", "app.2024-02-04.1.log", "app.2024-03-04.0.log",
                                            "app.2024-03-05.0.log", "other.2020-01-01.0.log", "app.2020-01-01.0.log.gz"}));
}

TEST_F(RollingFileSinkTest, DeletesTheOldestFilesBeyondTheTotalSize) {
  auto log = sink(10, 0, 25);
  const int64_t day = localNoon(2024, 3, 5);
  // A day's length before noon is still the previous date, even when the clocks change by an hour
  // in between.
  write(*log, day - kDay, "aaaaaaaa");  // 9 bytes each, one file each
  write(*log, day, "bbbbbbbb");
  write(*log, day, "cccccccc");
  EXPECT_EQ(files(), (std::set<std::string>{"app.2024-03-04.0.log", "app.2024-03-05.0.log", "app.2024-03-05.1.log"}));
  // Pruning runs when the new file is opened and still empty. At the third file the sum was 18
  // bytes, within 25; here the three earlier files make 27, and removing the oldest brings it to
  // 18.
  write(*log, day, "dddddddd");  // 36 bytes would be too many: the oldest goes
  EXPECT_EQ(files(), (std::set<std::string>{"app.2024-03-05.0.log", "app.2024-03-05.1.log", "app.2024-03-05.2.log"}));
  write(*log, day, "eeeeeeee");
  EXPECT_EQ(files(), (std::set<std::string>{"app.2024-03-05.1.log", "app.2024-03-05.2.log", "app.2024-03-05.3.log"}));
}

TEST_F(RollingFileSinkTest, RefusesPatternsItCannotRollBy) {
  // In order: no words at all, no %i, no %d, a word in the folder, a date that starts with the
  // day, two %i, and a word that is not known.
  for (std::string pattern : {"logs/app.log", "logs/app.%d.log", "logs/app.%i.log", "logs/%d/app.%i.log",
                              "logs/app.%d{dd-MM-yyyy}.%i.log", "logs/app.%d{yyyy-MM-dd}.%i.%i.log", "logs/app.%x.%d.%i"}) {
    EXPECT_THROW(RollingFileSink(RollingFilePolicy{(folder_ / pattern).string(), 10, 0, 0}), LogPatternError) << pattern;
  }
}

}  // namespace
}  // namespace marovex::common
