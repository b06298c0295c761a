#include "market/source/working_folder.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testing/support/temporary_home.h"

namespace marovex::market {

// A document type of the test's own: a text stored as one JSON string.
struct Note {
  std::string text;
};
template <>
struct JsonCodec<Note> {
  static void write(common::JsonWriter& w, const Note& n) { w.value(n.text); }
  static Note read(std::string& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') throw std::runtime_error("not a note");
    return Note{text.substr(1, text.size() - 2)};
  }
};

namespace {

namespace fs = std::filesystem;

class WorkingFolderTest : public ::testing::Test {
 protected:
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
  WorkingFolder::save("/notes/a/b", Note{"x\ny"});
  const fs::path file = WorkingFolder::TMP_FOLDER() + "/notes/a/b";
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\"x\\ny\"");
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);  // no temporary left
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
  std::ofstream(WorkingFolder::TMP_FOLDER() + "/bad-note") << "42";
  EXPECT_THROW(WorkingFolder::load<Note>("/bad-note"), WorkingFolderError);
  fs::create_directories(WorkingFolder::TMP_FOLDER() + "/taken/x");
  EXPECT_THROW(WorkingFolder::save("/taken", Note{"n"}), WorkingFolderError);
}

TEST_F(WorkingFolderTest, KeysThatLeaveTheDataFolderAreRefused) {
  for (const std::string& key : std::vector<std::string>{"", "/../escape", "a/../../b", "..", std::string("a\0b", 3)}) {
    EXPECT_THROW(WorkingFolder::pathOf(key), WorkingFolderError) << key;
  }
  EXPECT_NO_THROW(WorkingFolder::pathOf("/a..b/c"));
}

}  // namespace
}  // namespace marovex::market
