/*
 * Checks how a map of comma-separated value lists expands into a grid of combinations: their
 * order, the inputs refused, and the two size limits. The table tests turn each combination into
 * text, so one comparison covers names, values and order together. A further test rebuilds the
 * same combinations with the cartesian product generator and compares them place by place with the
 * grid. The last test drives that generator's iterator by itself, including its end and its empty
 * inputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/backtest/back_test_worker.h"
#include "web/backtest/cartesian_product.h"

namespace marovex::web {
namespace {

// A combination as "name=value;name=value", in its own order.
std::string textOf(const OrderedMap& combination) {
  std::string text;
  for (const auto& [name, value] : combination) {
    if (!text.empty()) text += ";";
    text += name + "=" + value;
  }
  return text;
}

// Walks the grid by range-for, where other tests index it with at(). The texts stay in grid order,
// and a refusal by extractIndicatorParam passes through to the test.
std::vector<std::string> expand(const OrderedMap& params) {
  std::vector<std::string> texts;
  for (const OrderedMap& combination : BackTestWorker::extractIndicatorParam(params)) {
    texts.push_back(textOf(combination));
  }
  return texts;
}

TEST(ParameterGrid, ExpandsEveryCombinationLastParameterFastest) {
  struct Case {
    const char* name;
    OrderedMap params;
    std::vector<std::string> combinations;
  };
  // Commas at the end are dropped, so ",,," leaves no value at all, and one parameter without
  // values empties the whole product. Commas within a name do not split it.
  const std::vector<Case> cases = {
      {"two parameters", {{"fast", "5,10"}, {"slow", "20,30,40"}},
       {"fast=5;slow=20", "fast=5;slow=30", "fast=5;slow=40", "fast=10;slow=20", "fast=10;slow=30",
        "fast=10;slow=40"}},
      {"request order, not name order", {{"slow", "1,2"}, {"fast", "3"}}, {"slow=1;fast=3", "slow=2;fast=3"}},
      {"single parameter", {{"p", "1,2,3"}}, {"p=1", "p=2", "p=3"}},
      {"no parameters", {}, {}},
      {"a parameter of commas only", {{"a", "1,2"}, {"b", ",,,"}}, {}},
      {"trailing commas dropped", {{"p", "5,10,,"}}, {"p=5", "p=10"}},
      {"blanks kept", {{"p", "5, 10"}}, {"p=5", "p= 10"}},
      {"names with commas", {{"a,b", "1"}, {"c", "x,y"}}, {"a,b=1;c=x", "a,b=1;c=y"}},
      {"no comma, one value", {{"p", "14"}}, {"p=14"}},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.params), c.combinations) << c.name;
}

TEST(ParameterGrid, RefusesEmptyValuesAndOversizedGrids) {
  struct Case {
    OrderedMap params;
    const char* message;
  };
  std::string thousand;
  // Builds "x,x,...,x". The 1000 values are equal and still count separately, so "a", "b" and "c"
  // below make 1000 x 1000 x 2 = 2,000,000 combinations.
  for (int i = 0; i < 1000; ++i) thousand += (i ? ",x" : "x");
  const std::vector<Case> cases = {
      {{{"fast", ""}}, "Indicator parameter \"fast\" has an empty value in \"\""},
      {{{"fast", "5,,10"}}, "Indicator parameter \"fast\" has an empty value in \"5,,10\""},
      {{{"fast", ",5"}}, "Indicator parameter \"fast\" has an empty value in \",5\""},
      {{{"a", thousand}, {"b", thousand}, {"c", "1,2"}},
       "The indicator parameters make 2000000 combinations; at most 1000000 are allowed"},
  };
  for (const Case& c : cases) {
    try {
      BackTestWorker::extractIndicatorParam(c.params);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const ParameterGridError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Eight parameters of 1000 values make 10^24 combinations, more than 64 bits can count, so the
  // refusal has to hold even where a plain product would wrap around.
  OrderedMap huge;
  for (int i = 0; i < 8; ++i) huge.put("p" + std::to_string(i), thousand);
  EXPECT_THROW(BackTestWorker::extractIndicatorParam(huge), ParameterGridError);

  // The limit is inclusive: 1000 x 1000 is exactly 1,000,000. With two parameters that is
  // 2,000,000 values, well within the second limit.
  OrderedMap limit{{"a", thousand}, {"b", thousand}};
  EXPECT_EQ(BackTestWorker::extractIndicatorParam(limit).size(), 1'000'000u);
}

// 19 parameters of two values and `single` of one: 524,288 combinations.
OrderedMap wideGrid(int single) {
  OrderedMap params;
  for (int i = 0; i < 19; ++i) params.put("two" + std::to_string(i), "1,2");
  // A parameter with one value makes each combination longer without adding another combination.
  for (int i = 0; i < single; ++i) params.put("one" + std::to_string(i), "1");
  return params;
}

// 524,288 combinations pass the first limit, so the refusal comes from the second one: 524,288 x
// 219 = 114,819,072 values. Without the single-value parameters it is 524,288 x 19 = 9,961,472,
// just under 10,000,000.
TEST(ParameterGrid, BoundsCombinationsTimesParameters) {
  try {
    BackTestWorker::extractIndicatorParam(wideGrid(200));
    ADD_FAILURE() << "accepted";
  } catch (const ParameterGridError& e) {
    EXPECT_STREQ(e.what(),
                 "The indicator parameters make 524288 combinations of 219 parameters, 114819072 values; at most "
                 "10000000 are allowed");
  }
  // 524,288 x 19 values are allowed, and the grid makes each combination whole only when asked.
  const ParameterGrid grid = BackTestWorker::extractIndicatorParam(wideGrid(0));
  EXPECT_EQ(grid.size(), 524'288u);
  EXPECT_EQ(grid.parameterCount(), 19u);
  // At the last index every parameter stands at its last value, hence "2" throughout; size()
  // itself is already one past the end.
  const OrderedMap last = grid.at(grid.size() - 1);
  ASSERT_EQ(last.size(), 19u);
  for (const auto& [name, value] : last) EXPECT_EQ(value, "2") << name;
  EXPECT_THROW(grid.at(grid.size()), std::out_of_range);
}

// The third grid has 2 x 4 x 3 = 24 combinations. Index 5 is 0 x 12 + 1 x 3 + 2, which picks a=1,
// b=4, c=9.
TEST(ParameterGrid, EachCombinationIsTheOneTheProductGeneratorYieldsAtItsPlace) {
  const std::vector<OrderedMap> grids = {
      {{"a", "1,2,3"}, {"b", "x"}, {"c", "p,q"}, {"d", "7"}},
      {{"one", "5"}},
      {{"a", "1,2"}, {"b", "3,4,5,6"}, {"c", "7,8,9"}},
  };
  for (const OrderedMap& params : grids) {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> lists;
    for (const auto& [name, text] : params) {
      names.push_back(name);
      std::vector<std::string> values;
      // Ends at the piece with no comma after it, so "x" gives one value. Empty pieces are kept
      // here, unlike in the grid, so the texts above must not end in a comma.
      for (size_t from = 0;;) {
        const size_t comma = text.find(',', from);
        values.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
      lists.push_back(std::move(values));
    }
    std::vector<OrderedMap> expected;
    Generator::cartesianProduct(lists).stream([&](const std::vector<std::string>& chosen) {
      OrderedMap combination;
      for (size_t k = 0; k < names.size(); ++k) combination.put(names[k], chosen[k]);
      expected.push_back(std::move(combination));
    });
    const ParameterGrid grid = BackTestWorker::extractIndicatorParam(params);
    // Stops the test on a size mismatch, before the loop below could ask the grid for an index it
    // does not have.
    ASSERT_EQ(grid.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(grid.at(i), expected[i]) << i;
  }
}

TEST(ParameterGrid, IteratorWalksTheOdometerAndReportsItsState) {
  auto generator = Generator::cartesianProduct<std::string>({{"a", "b"}, {"1", "2"}});
  auto it = generator.iterator();
  EXPECT_EQ(it.toString(), "CartesianProductIterator=[#0, null]");
  std::vector<std::string> seen;
  // After "a2" the second list is used up, so nextIndex is 0: the next call moves the first list
  // on to "b" and sets the second back to "1".
  while (it.hasNext()) {
    const auto element = it.next();
    seen.push_back(element[0] + element[1]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
  EXPECT_EQ(it.toString(), "CartesianProductIterator=[#4, [b, 2]]");
  EXPECT_EQ(it.nextIndex, -1);
  try {
    it.next();
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "No more cartesian product.");
  }
  EXPECT_THROW(it.remove(), std::logic_error);

  // Each iterator and each stream starts afresh over the generator's own copy.
  int streamed = 0;
  generator.stream([&](const std::vector<std::string>&) { ++streamed; });
  EXPECT_EQ(streamed, 4);
  EXPECT_TRUE(generator.iterator().hasNext());

  // With two lists nextIndex starts at 1, so hasEmptyList alone is what stops the pass. With no
  // lists nextIndex starts at -1, which ends it without that flag.
  auto withEmpty = Generator::cartesianProduct<int>({{1, 2}, {}});
  auto none = withEmpty.iterator();
  EXPECT_TRUE(none.hasEmptyList);
  EXPECT_FALSE(none.hasNext());
  EXPECT_THROW(none.next(), std::out_of_range);
  EXPECT_FALSE(Generator::cartesianProduct<int>({}).iterator().hasNext());
}

}  // namespace
}  // namespace marovex::web
