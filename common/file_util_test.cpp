#include "common/file_util.h"

#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

namespace fs = std::filesystem;

class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("file_util_test-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(folder_), {})); }
  fs::path folder_;
};

TEST_F(FileUtilTest, ReplaceWritesNewContentAndLeavesNoTemporaryFile) {
  const auto file = folder_ / "day";
  replaceFileAtomically(file, "old content that is longer");
  replaceFileAtomically(file, "[]");
  EXPECT_EQ(readWholeFile(file), "[]");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileUtilTest, FailedReplaceKeepsTheOldFileAndRemovesItsTemporary) {
  const auto target = folder_ / "taken";
  fs::create_directories(target / "inner");  // a non-empty folder cannot be renamed over
  EXPECT_THROW(replaceFileAtomically(target, "x"), std::system_error);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileUtilTest, MissingFolderOrFileFailsNamingThePath) {
  try {
    readWholeFile(folder_ / "absent");
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("absent"), std::string::npos);
  }
  EXPECT_THROW(replaceFileAtomically(folder_ / "no" / "file", "x"), std::system_error);
}

TEST_F(FileUtilTest, TemporarySiblingsAreUniqueAndInTheSameFolder) {
  const auto a = uniqueTemporarySibling(folder_ / "f");
  const auto b = uniqueTemporarySibling(folder_ / "f");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), folder_);
  EXPECT_EQ(a.extension(), ".tmp");
}

TEST_F(FileUtilTest, ReadsEmptyAndLargeFiles) {
  std::ofstream(folder_ / "empty").close();
  EXPECT_EQ(readWholeFile(folder_ / "empty"), "");
  const std::string big(1 << 20, 'x');
  replaceFileAtomically(folder_ / "big", big);
  EXPECT_EQ(readWholeFile(folder_ / "big", 64), big);
}

}  // namespace
}  // namespace marovex::common
