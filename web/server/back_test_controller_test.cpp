/*
 * Checks how the pre-fetch count is derived from bot parameters, with one table that pairs each
 * parameter map with the count it gives or with a refusal by BadRequestError.
 */
#include "web/server/back_test_controller.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "web/server/answers.h"

namespace marovex::web {
namespace {

TEST(BackTestController, PreFetchBarIsTheWholePartOfTheGreatestParameterValue) {
  struct Case {
    OrderedMap params;
    std::optional<int32_t> preFetchBar;  // none: refused
  };
  // Near the limits, 2147483647.9 passes because its fraction is cut before the range check. ",,,"
  // alone is refused for lack of a value, yet is passed over beside y=4, and "5,,7" fails at its
  // empty middle piece.
  const std::vector<Case> cases = {
      {OrderedMap{{"rsi", "14,36,48"}, {"sma", "34,55,89"}}, 89},
      {OrderedMap{{"x", "2.9,-5"}}, 2},
      {OrderedMap{{"x", "5,7,"}}, 7},
      {OrderedMap{{"x", "-2.5,-7"}}, -2},
      {OrderedMap{{"x", " 12 , 3e1 "}}, 30},
      {OrderedMap{{"x", "+5"}}, 5},
      {OrderedMap{{"x", "2147483647.9"}}, 2147483647},
      {OrderedMap{{"x", ",,,"}, {"y", "4"}}, 4},
      {OrderedMap{{"x", "5,,7"}}, std::nullopt},
      {OrderedMap{{"x", ""}}, std::nullopt},
      {OrderedMap{{"x", "ten"}}, std::nullopt},
      {OrderedMap{{"x", "NaN"}}, std::nullopt},
      {OrderedMap{{"x", "1e12"}}, std::nullopt},
      {OrderedMap{{"x", "Infinity"}}, std::nullopt},
      {OrderedMap{{"x", ",,,"}}, std::nullopt},
      {OrderedMap{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the case by its first parameter's value. An empty map has no first entry to read, so
    // it gets a fixed text.
    const std::string label = c.params.begin() == c.params.end() ? "(none)" : c.params.begin()->second;
    if (c.preFetchBar) {
      EXPECT_EQ(BackTestController::preFetchBarOf(c.params), *c.preFetchBar) << label;
    } else {
      EXPECT_THROW(BackTestController::preFetchBarOf(c.params), BadRequestError) << label;
    }
  }
}

}  // namespace
}  // namespace marovex::web
