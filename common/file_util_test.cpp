/*
 * Exercises the file helpers against a real file system, in a temporary folder that the fixture
 * sets up for each test. Most tests write through one helper and read back through readWholeFile,
 * so a broken reader shows up in many of them. Counting the folder's entries afterwards reveals
 * temporary files left behind. Failures are provoked with real conditions: absent folders, a
 * folder in the target's place, a FIFO and a process-wide file-size limit.
 */
#include "common/file_util.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include <system_error>

#include <gtest/gtest.h>

#include "testing/support/temporary_folder.h"

namespace marovex::common {
namespace {

namespace fs = std::filesystem;

class FileUtilTest : public ::testing::Test {
 protected:
  // Counts direct children only, so a folder with content of its own counts as one.
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(folder_), {})); }
  testing::TemporaryFolder temporary_{"file-util-test"};
  // Must stay declared after temporary_, from which it is initialised: members are built in
  // declaration order.
  const fs::path folder_ = temporary_.path();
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
  // The one entry is the folder "taken" itself; a second would be the temporary file.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileUtilTest, CreateIfAbsentNeverTouchesAnExistingFile) {
  const auto file = folder_ / "settings.xml";
  EXPECT_TRUE(createFileIfAbsent(file, "first"));
  EXPECT_FALSE(createFileIfAbsent(file, "second"));
  EXPECT_EQ(readWholeFile(file), "first");
  EXPECT_EQ(entries(), 1u);
  // A missing parent folder throws; the answer false is kept for a file that already exists.
  EXPECT_THROW(createFileIfAbsent(folder_ / "absent" / "x", "y"), std::system_error);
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

TEST_F(FileUtilTest, RegularFilesOnlyRefusesFoldersAndFifosWithoutWaiting) {
  replaceFileAtomically(folder_ / "plain", "text");
  EXPECT_EQ(readWholeFile(folder_ / "plain", 0, FileKinds::regularOnly), "text");
  const auto fifo = folder_ / "pipe";
  // An ASSERT, because without the FIFO the loop below would be reading a missing path.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {fifo, folder_}) {
    try {
      readWholeFile(path, 0, FileKinds::regularOnly);  // a FIFO without a writer would block an ordinary open
      ADD_FAILURE() << path;
    } catch (const NotRegularFileError& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(readWholeFile(folder_), std::system_error);  // any kind: a folder fails on reading
}

TEST_F(FileUtilTest, TemporarySiblingsAreUniqueAndInTheSameFolder) {
  const auto a = uniqueTemporarySibling(folder_ / "f");
  const auto b = uniqueTemporarySibling(folder_ / "f");
  // Path, process and thread are the same for both calls, so only the sequence number can tell the
  // names apart.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), folder_);
  EXPECT_EQ(a.extension(), ".tmp");
}

TEST_F(FileUtilTest, ReadsEmptyAndLargeFiles) {
  std::ofstream(folder_ / "empty").close();
  EXPECT_EQ(readWholeFile(folder_ / "empty"), "");
  const std::string big(1 << 20, 'x');
  replaceFileAtomically(folder_ / "big", big);
  // The 64 spare bytes are capacity only; if they counted towards the size, the comparison would
  // fail.
  EXPECT_EQ(readWholeFile(folder_ / "big", 64), big);
}

TEST_F(FileUtilTest, AppendsAnswerWhereEachRecordBegins) {
  const auto file = folder_ / "blocks";
  // Each answer is the length before the append: 0 for the new file, 5 after "first", 11 after
  // "second" (5 + 6). An empty record still answers the end of the file and adds nothing.
  EXPECT_EQ(appendWithRollback(file, "first"), 0u);
  EXPECT_EQ(appendWithRollback(file, "second"), 5u);
  EXPECT_EQ(appendWithRollback(file, ""), 11u);
  EXPECT_EQ(readWholeFile(file), "firstsecond");
  EXPECT_THROW(appendWithRollback(folder_ / "no" / "file", "x"), std::system_error);
}

TEST_F(FileUtilTest, AFailedAppendIsCutBackToTheOldLength) {
  const auto file = folder_ / "lines";
  appendWithRollback(file, "kept\n");
  // A file-size limit makes the kernel write part of the record and then refuse the rest.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // A write beyond the limit raises SIGXFSZ, which ends the process by default. While it is
  // ignored the write fails with an error instead, which the helper can turn into an exception.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  limited.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The file already holds 5 bytes, so at most 4091 of these 10000 fit under the limit of 4096,
  // and the rollback has to remove them again.
  EXPECT_THROW(appendWithRollback(file, std::string(10000, 'x')), std::system_error);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(readWholeFile(file), "kept\n");
}

TEST_F(FileUtilTest, CutAfterLastTerminatorDropsATornRecord) {
  const struct {
    std::string content, kept;
  } cases[] = {
      {"", ""}, {"a\n", "a\n"}, {"a\nb\n", "a\nb\n"}, {"a\nb", "a\n"}, {"torn", ""},
      {"a\n" + std::string(10000, 'y'), "a\n"},  // the terminator lies chunks before the end
  };
  for (const auto& c : cases) {
    const auto file = folder_ / "run-list";
    replaceFileAtomically(file, c.content);
    // The answer counts the bytes dropped: "a\nb" has 3 bytes and keeps 2, so 1; "torn" has no
    // terminator, so all 4 go.
    EXPECT_EQ(cutAfterLast(file, '\n'), c.content.size() - c.kept.size());
    EXPECT_EQ(readWholeFile(file), c.kept);
  }
  EXPECT_EQ(cutAfterLast(folder_ / "absent", '\n'), 0u);
}

TEST_F(FileUtilTest, ReadRangeChecksTheRangeAgainstTheFile) {
  const auto file = folder_ / "blocks";
  replaceFileAtomically(file, "0123456789");
  EXPECT_EQ(readRange(file, 2, 3), "234");
  // An empty range exactly at the end lies inside the file; one from byte 11 lies outside the 10
  // bytes, even with length 0.
  EXPECT_EQ(readRange(file, 10, 0), "");
  EXPECT_THROW(readRange(file, 8, 3), std::out_of_range);
  EXPECT_THROW(readRange(file, 11, 0), std::out_of_range);
  // 1 + UINT64_MAX wraps round to 0, so a check that merely compared the sum with the size would
  // accept this range.
  EXPECT_THROW(readRange(file, 1, UINT64_MAX), std::out_of_range);
  EXPECT_THROW(readRange(folder_ / "absent", 0, 1), std::system_error);
}

TEST_F(FileUtilTest, LinesAreHandedOutWithTheirOffsetsAcrossReadChunks) {
  const auto file = folder_ / "lines";
  // Lines around and beyond the reader's few-megabyte chunks, one longer than a chunk, and a torn tail.
  const std::vector<std::string> lines = {"", std::string(3 << 20, 'a'), std::string(3 << 20, 'b'), "c",
                                          std::string(9 << 20, 'd'), "e"};
  std::string content;
  for (const auto& l : lines) content += l + "\n";
  replaceFileAtomically(file, content + "torn");
  const TerminatedLength length = terminatedLength(file, '\n');
  EXPECT_EQ(length.complete, content.size());
  EXPECT_EQ(length.size, content.size() + 4);
  std::vector<std::pair<size_t, uint64_t>> seen;  // (line length, offset)
  forEachLine(file, length.complete, [&](std::string_view line, uint64_t offset) {
    // The offset must count from the start of the file, not of the chunk being read, so the line
    // is looked up in the full text.
    EXPECT_EQ(content.substr(offset, line.size()), line);
    seen.emplace_back(line.size(), offset);
  });
  ASSERT_EQ(seen.size(), lines.size());
  uint64_t offset = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(seen[i], std::make_pair(lines[i].size(), offset));
    // The extra 1 is the line feed, which the line handed out lacks: the offsets begin 0, 1,
    // 3145730.
    offset += lines[i].size() + 1;
  }
  // This length includes the torn tail, so it does not end a line and is refused.
  EXPECT_THROW(forEachLine(file, length.size, [](std::string_view, uint64_t) {}), std::system_error);
}

}  // namespace
}  // namespace marovex::common
