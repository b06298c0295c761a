/*
 * Checks the text helpers at the edges of their character sets: what counts as a letter, as a JSON
 * blank and as a space or control character.
 */
#include "common/text.h"

#include <regex>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

TEST(Text, ComparesIgnoringAsciiCaseAndEscapesRegexes) {
  EXPECT_TRUE(equalsIgnoringCase("LocalHost:8080", "localhost:8080"));
  EXPECT_FALSE(equalsIgnoringCase("localhost", "localhost:8080"));
  // The two characters differ by 0x20, just as "A" and "a" do, so folding case by that bit alone
  // would fail here.
  EXPECT_FALSE(equalsIgnoringCase("a[", "a{"));  // not letters: no case
  const std::string tricky = "logs/app.(1)+[x]{2}^$|?*\\";
  EXPECT_TRUE(std::regex_match(tricky, std::regex(escapeRegex(tricky))));
  // An unescaped "." would match the X.
  EXPECT_FALSE(std::regex_match("logs/appX(1)+[x]{2}^$|?*\\", std::regex(escapeRegex(tricky))));
}

TEST(Text, TrimsOnlyTheBlanksJsonAllows) {
  EXPECT_EQ(trimJsonWhitespace(" \t12\r\n"), "12");
  EXPECT_EQ(trimJsonWhitespace("\f12\v"), "\f12\v");  // not JSON blanks
  EXPECT_EQ(trimJsonWhitespace(" \n "), "");
  EXPECT_EQ(trimJsonWhitespace("a b"), "a b");
}

TEST(Text, TrimsSpacesAndControlCharactersAroundANumber) {
  // Views carry a length, so the case with NUL bytes can state its 4 characters; a bare literal
  // would stop at the first NUL.
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {" \t12.5\r\n", "12.5"},
      {"\f\v12\x01", "12"},
      {std::string_view("\0 7\0", 4), "7"},
      {"\x7f" "1\xc2\xa0", "\x7f" "1\xc2\xa0"},  // DEL and a UTF-8 no-break space are not blanks here
      {" \n ", ""},
      {"1 2", "1 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpaceAndControls(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace marovex::common
