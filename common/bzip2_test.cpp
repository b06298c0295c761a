#include "common/bzip2.h"

#include <random>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "testing/support/shell_command.h"
#include "testing/support/temporary_folder.h"

namespace marovex::common {
namespace {

using marovex::testing::runShell;
using marovex::testing::shellQuoted;

// Text with the mix of repetition and noise of stored documents, large enough for several 900 k blocks.
std::string sampleText(size_t bytes) {
  std::mt19937 random(7);
  std::string text;
  text.reserve(bytes + 64);
  while (text.size() < bytes) text += "{\"profit\":" + std::to_string(random() % 100000) + ".5,\"fee\":0.25}\n";
  return text;
}

TEST(Bzip2, OneStreamOfNineHundredKBlocksThatTheSystemToolReads) {
  marovex::testing::TemporaryFolder folder;
  for (const std::string& text : {std::string(), std::string("x"), sampleText(3'000'000)}) {
    const std::string packed = bzip2Compress(text);
    ASSERT_EQ(packed.substr(0, 4), "BZh9");
    EXPECT_EQ(bzip2DecompressFirstStream(packed), text);
    const auto file = folder / "one.bz2";
    replaceFileAtomically(file, packed);
    const auto system = runShell("bzip2 -dc " + shellQuoted(file.string()));
    EXPECT_EQ(system.exitCode, 0);
    EXPECT_EQ(system.out, text);
  }
}

TEST(Bzip2, ReadsTheSystemToolsOutputAndOnlyTheFirstOfSeveralStreams) {
  marovex::testing::TemporaryFolder folder;
  const auto file = folder / "plain";
  replaceFileAtomically(file, "first stream\n");
  const std::string fromTool = runShell("bzip2 -9c " + shellQuoted(file.string())).out;
  EXPECT_EQ(bzip2DecompressFirstStream(fromTool + bzip2Compress("second\n") + "trailing garbage"), "first stream\n");
}

TEST(Bzip2, BadInputFailsSayingWhy) {
  const std::string good = bzip2Compress(sampleText(200'000));
  std::string damaged = good;
  damaged[good.size() / 2] = static_cast<char>(damaged[good.size() / 2] ^ 0x5A);
  const struct {
    std::string bytes;
    std::string says;
  } cases[] = {
      {"", "ends early"},
      {"plain text, no header", "not bzip2 data"},
      {good.substr(0, good.size() / 2), "ends early"},
      {damaged, "damaged"},
  };
  for (const auto& c : cases) {
    try {
      bzip2DecompressFirstStream(c.bytes);
      ADD_FAILURE() << "no failure for a case expected to say " << c.says;
    } catch (const Bzip2Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace marovex::common
