#include "common/bzip2.h"

#include <bzlib.h>

#include <iterator>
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
  // A line takes at most 30 bytes, so the last one overshoots by less than the 64 spare and the
  // text never reallocates.
  text.reserve(bytes + 64);
  while (text.size() < bytes) text += "{\"profit\":" + std::to_string(random() % 100000) + ".5,\"fee\":0.25}\n";
  return text;
}

TEST(Bzip2, OneStreamOfNineHundredKBlocksThatTheSystemToolReads) {
  marovex::testing::TemporaryFolder folder;
  // No block at all, one tiny block, and more than three full blocks.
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

// Several blocks are compressed side by side; the bytes must be those of the library's one pass.
TEST(Bzip2, BlocksCompressedApartJoinIntoTheLibrarysOwnBytes) {
  constexpr size_t kLimit = 899'981;  // the run-length coded bytes that close a block
  // Without equal neighbours the run-length coding changes nothing, so n bytes of text count as
  // exactly n towards kLimit.
  const auto alternating = [](size_t bytes) {
    std::string text(bytes, 'a');
    for (size_t i = 1; i < bytes; i += 2) text[i] = 'b';
    return text;
  };
  std::mt19937 random(3);
  std::string runs;  // runs of every length the coding treats apart, cuts falling inside them
  // Runs of 1 to 3 stay as they are, 4 to 255 become four bytes and a count, and longer ones are
  // split: 600 is coded as 255 + 255 + 90. Neighbouring runs may draw the same letter and merge.
  const size_t lengths[] = {1, 2, 3, 4, 5, 254, 255, 256, 509, 600};
  while (runs.size() < 2'500'000) runs.append(lengths[random() % std::size(lengths)], static_cast<char>('a' + random() % 3));
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"stored-document text", sampleText(3'000'000)},
      {"runs", runs},
      {"a block's limit exactly", alternating(kLimit)},
      {"the limit reached by the last byte", alternating(kLimit + 1)},
      {"one byte beyond", alternating(kLimit + 2)},
      {"a run across the cut", alternating(kLimit - 2) + std::string(700, 'z') + alternating(1000)},
      {"two blocks and a bit", alternating(2 * kLimit + 7)},
  };
  for (const auto& c : cases) {
    // The library's documented worst case is the input plus 1% plus 600 bytes; the extra byte
    // covers the rounded-down division.
    std::string expected(c.text.size() + c.text.size() / 100 + 601, '\0');
    auto length = static_cast<unsigned int>(expected.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(expected.data(), &length, const_cast<char*>(c.text.data()),
                                       static_cast<unsigned int>(c.text.size()), 9, 0, 0),
              BZ_OK);
    // The call replaced the capacity in `length` with the compressed size.
    expected.resize(length);
    EXPECT_EQ(bzip2Compress(c.text), expected) << c.what;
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
  // XOR with a non-zero value is sure to change the byte, and the middle lies well past the
  // header, so the stream is still recognised as bzip2.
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
      // Without this a call that returns normally would let the case pass.
      ADD_FAILURE() << "no failure for a case expected to say " << c.says;
    } catch (const Bzip2Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// The library's own stream of `text` in one pass, whatever it decodes to.
std::string libraryStream(const std::string& text) {
  std::string out(text.size() + text.size() / 100 + 601, '\0');
  auto length = static_cast<unsigned int>(out.size());
  const int code = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(text.data()),
                                            static_cast<unsigned int>(text.size()), 9, 0, 0);
  EXPECT_EQ(code, BZ_OK);
  out.resize(length);
  return out;
}

// A block of long runs is valid bzip2 that decodes to 46 MB from a few dozen bytes; a tampered file of such
// blocks would take gigabytes. Reads stop at the cap, writes refuse what would not read back, and stored
// text, also text of long runs, reads whole.
TEST(Bzip2, DecodingStopsAtTheCapAndWritesStayBelowIt) {
  const std::string runs(40'000'000, 'a');
  const std::string bomb = libraryStream(runs);
  ASSERT_LT(bomb.size(), 1000u);
  EXPECT_EQ(bzip2OutputCap(bomb), 1'800'000u);
  const auto failure = [](const auto& call) -> std::string {
    try {
      call();
    } catch (const Bzip2Error& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_NE(failure([&] { bzip2DecompressFirstStream(bomb); }).find("decodes to more than the 1800000 bytes"),
            std::string::npos);
  EXPECT_NE(failure([&] { bzip2Compress(runs); }).find("more than a read may decode"), std::string::npos);

  std::string separators;  // a bot's trade logs drawn with "="
  for (int i = 0; separators.size() < 3'000'000; ++i) {
    separators += "{\"tradeLog\":\"" + std::string(1000, '=') + "\",\"bar\":" + std::to_string(i) + "}\n";
  }
  for (const std::string& text : {sampleText(5'000'000), separators}) {
    const std::string stored = bzip2Compress(text);
    EXPECT_GE(bzip2OutputCap(stored), text.size());
    EXPECT_EQ(bzip2DecompressFirstStream(stored), text);
  }
}

}  // namespace
}  // namespace marovex::common
