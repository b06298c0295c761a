/*
 * Exercises the store through a small document type, and the one-time folder set-up through its
 * log lines. The ordinary tests share one process and one temporary home, so they use different
 * keys to stay out of each other's way. The set-up can be observed only at its first use in a
 * process, so those cases run in child processes, each with a new home, and report through the
 * exit code.
 */
#include "market/source/working_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "testing/support/log_capture.h"
#include "testing/support/temporary_folder.h"
#include "testing/support/temporary_home.h"

namespace marovex::market {

// A document type of the test's own: a text stored as one JSON string.
struct Note {
  std::string text;
};
// Must be declared before the first load or save of a Note, which would otherwise need the
// undefined general template.
template <>
struct JsonCodec<Note> {
  static void write(common::JsonWriter& w, const Note& n) { w.value(n.text); }
  static Note read(std::string& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') throw std::runtime_error("not a note");
    // Strips the quotes but leaves escapes as they are, so a text with a line end does not come
    // back unchanged.
    return Note{text.substr(1, text.size() - 2)};
  }
};

namespace {

namespace fs = std::filesystem;

class WorkingFolderTest : public ::testing::Test {
 protected:
  // HOME has to point to the temporary folder before the first use of WorkingFolder, because the
  // paths are fixed from then on.
  static void SetUpTestSuite() { testing::useTemporaryHome(); }
};

TEST_F(WorkingFolderTest, FoldersLieBelowHomeAndExist) {
  const std::string home = testing::useTemporaryHome().string();
  EXPECT_EQ(WorkingFolder::APP_FOLDER(), home + "/.velquor/app");
  EXPECT_EQ(WorkingFolder::TMP_FOLDER(), home + "/.velquor/data");
  EXPECT_TRUE(fs::is_directory(WorkingFolder::APP_FOLDER()));
  EXPECT_TRUE(fs::is_directory(WorkingFolder::TMP_FOLDER()));
}

TEST_F(WorkingFolderTest, SaveMakesParentFoldersAndReplacesTheFileWhole) {
  WorkingFolder::save("/notes/a/b", Note{"first, longer text"});
  // Shorter than the first text, so leftovers of the earlier content would show in the comparison.
  WorkingFolder::save("/notes/a/b", Note{"x\ny"});
  const fs::path file = WorkingFolder::TMP_FOLDER() + "/notes/a/b";
  EXPECT_EQ(common::readWholeFile(file), "\"x\\ny\"");
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);  // no temporary left
  // The writer stored the line end as a backslash and an "n", and this codec does not turn them
  // back.
  EXPECT_EQ(WorkingFolder::load<Note>("/notes/a/b").text, "x\\ny");
}

TEST_F(WorkingFolderTest, LeadingSlashNamesTheSameFileAndExistSeesFoldersToo) {
  WorkingFolder::save("notes/same", Note{"s"});
  EXPECT_TRUE(WorkingFolder::exist("/notes/same"));
  EXPECT_EQ(WorkingFolder::load<Note>("/notes/same").text, "s");
  EXPECT_TRUE(WorkingFolder::exist("/notes"));
  EXPECT_FALSE(WorkingFolder::exist("/notes/absent"));
}

TEST_F(WorkingFolderTest, FailuresAreReportedNeverAnEmptyValue) {
  EXPECT_THROW(WorkingFolder::load<Note>("/notes/absent"), WorkingFolderError);
  // Valid JSON but not a quoted string: the codec's runtime_error has to arrive as
  // WorkingFolderError.
  std::ofstream(WorkingFolder::TMP_FOLDER() + "/bad-note") << "42";
  EXPECT_THROW(WorkingFolder::load<Note>("/bad-note"), WorkingFolderError);
  // A folder with something in it stands where the file should go, so it cannot be replaced.
  fs::create_directories(WorkingFolder::TMP_FOLDER() + "/taken/x");
  EXPECT_THROW(WorkingFolder::save("/taken", Note{"n"}), WorkingFolderError);
}

TEST_F(WorkingFolderTest, KeysThatLeaveTheDataFolderAreRefused) {
  // The explicit length 3 keeps the NUL; built from the literal alone, the key would be just "a".
  for (const std::string& key : std::vector<std::string>{"", "/../escape", "a/../../b", "..", std::string("a\0b", 3)}) {
    EXPECT_THROW(WorkingFolder::pathOf(key), WorkingFolderError) << key;
  }
  EXPECT_NO_THROW(WorkingFolder::pathOf("/a..b/c"));
}

// The set-up runs once per process, so each case runs in a fresh child process of its own.
class WorkingFolderDeathTest : public ::testing::Test {
 protected:
  // In this style the child runs the test program afresh instead of continuing a fork of it, so it
  // does not inherit folder paths already fixed in the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // In the child: HOME is a new folder, prepared by `prepare`; exits 0 when the first use logs `expected`
  // (with "<home>" standing for the home folder), 1 otherwise.
  static void firstUseLogs(void (*prepare)(const fs::path& home), std::vector<std::string> expected) {
    // Declared outside the block so that the temporary folder is removed before _Exit, which runs
    // no destructors.
    bool logged = false;
    {
      const testing::TemporaryFolder folder("marovex-first-use");
      const fs::path home = folder / "home";
      prepare(home);
      ::setenv("HOME", home.c_str(), 1);
      std::vector<std::string> lines;
      {
        // The capture has to be in place before the next line, since the folders are logged only
        // once.
        testing::LogCapture capture(spdlog::level::info, "marovex.market.source.WorkingFolder");
        // The data folder is asked for first, yet the app folder's line is expected first: either
        // call prepares both, app before data.
        WorkingFolder::TMP_FOLDER();
        WorkingFolder::APP_FOLDER();
        lines = capture.linesWithLevel();
      }
      for (auto& e : expected) {
        if (const auto at = e.find("<home>"); at != std::string::npos) e.replace(at, 6, home.string());
      }
      std::error_code ignored;
      fs::permissions(home, fs::perms::owner_all, ignored);  // so that the folder can go
      // Goes to the child's error output, where a failing death test shows which lines were really
      // logged.
      for (const auto& l : lines) std::cerr << l << "\n";
      // Compares the whole list, so an extra or repeated line fails as well.
      logged = lines == expected;
    }
    std::_Exit(logged ? 0 : 1);  // no exit handlers in the child
  }
};

TEST_F(WorkingFolderDeathTest, FirstUseLogsEachFolderOnce) {
  // An empty preparation leaves even the home folder missing, so the set-up has to create the full
  // chain of parents.
  EXPECT_EXIT(firstUseLogs([](const fs::path&) {}, {"info App folder created : true", "info Temp folder created : true"}),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(firstUseLogs(
                  [](const fs::path& home) {
                    fs::create_directories(home / ".velquor/app");
                    fs::create_directories(home / ".velquor/data");
                  },
                  {"info APP Folder exists : <home>/.velquor/app", "info Temp Folder exists : <home>/.velquor/data"}),
              ::testing::ExitedWithCode(0), "");
  // A home that cannot hold folders: both creations fail, which is only logged.
  EXPECT_EXIT(firstUseLogs([](const fs::path& home) { std::ofstream(home) << "a file"; },
                           {"info App folder created : false", "info Temp folder created : false"}),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace marovex::market
