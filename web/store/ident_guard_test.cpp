/*
 * Checks the ident guard from both sides: each table row goes through isSafeIdent and
 * requireSafeIdent, which must agree, and a separate case checks the shape of the error text.
 */
#include "web/store/ident_guard.h"

#include <string>

#include <gtest/gtest.h>

namespace marovex::web {
namespace {

TEST(IdentGuard, RefusesIdentsThatCouldLeaveTheirFolderOrBreakALine) {
  const struct {
    // A std::string rather than a char pointer, so that the row built with length 3 keeps its NUL
    // byte instead of ending at it.
    std::string ident;
    bool safe;
  } cases[] = {
      {"bot_binance_future_BTCUSDT_2024-01-01_2024-02-01_2024-05-06-07-08", true},
      {"my bot-BTCUSDT-binance_future-1715000000000", true},  // spaces are kept verbatim
      {"...", true},
      {std::string(200, 'a'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"line\nbreak", false},
      {"tab\there", false},
      {"del\x7F", false},
      {std::string(201, 'a'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSafeIdent(c.ident), c.safe) << c.ident;
    if (c.safe) {
      EXPECT_NO_THROW(requireSafeIdent(c.ident));
    } else {
      EXPECT_THROW(requireSafeIdent(c.ident), std::invalid_argument) << c.ident;
    }
  }
}

TEST(IdentGuard, TheErrorShowsTheIdentEscapedAndShort) {
  try {
    requireSafeIdent("bad\n" + std::string(300, 'x'));
    FAIL();
  } catch (const std::invalid_argument& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.find('\n'), std::string::npos);
    // Only the first 80 bytes are shown: "bad\n" takes 4, which leaves 76 of the 300 x's before
    // the dots.
    EXPECT_EQ(message.rfind("Invalid ident \"bad\\n" + std::string(76, 'x') + "...\": ", 0), 0u) << message;
    EXPECT_LT(message.size(), 250u);
  }
}

}  // namespace
}  // namespace marovex::web
