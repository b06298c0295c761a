/*
 * Checks that a present value is handed on without a copy, both as an rvalue and as a const
 * lvalue, and that an absent one throws the chosen error with the joined texts.
 */
#include "common/required.h"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

// Not derived from the default std::invalid_argument, so catching it proves that the template
// argument picked the type.
class NamedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TEST(Required, PassesAValueOnAndNamesWhatIsMissing) {
  auto shared = std::make_shared<int>(7);
  const int* raw = shared.get();
  std::shared_ptr<int> kept = required(std::move(shared), "never built");
  EXPECT_EQ(kept.get(), raw);
  EXPECT_FALSE(shared);  // moved on, not copied
  const std::optional<std::string> text = "x";
  EXPECT_EQ(&*required(text, "never built"), &*text);  // the same object, no copy

  try {
    (void)required<NamedError>(std::optional<int>(), "Symbol ", std::string("BTCUSDT"), " has no ", "tickSize");
    ADD_FAILURE();
  } catch (const NamedError& e) {
    EXPECT_STREQ(e.what(), "Symbol BTCUSDT has no tickSize");
  }
  EXPECT_THROW((void)required(static_cast<const int*>(nullptr), "Bot cannot be null"), std::invalid_argument);
}

}  // namespace
}  // namespace marovex::common
