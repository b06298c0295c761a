/*
 * Checks both sides of the cache: which differences between plots make find miss, and when
 * remember leaves a plot out. The first test compares digests with plotDigest, the second uses
 * made-up ones, as the cache stores whatever it is given.
 */
#include "web/document/plot_digest_cache.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "web/document/plot_digest.h"

namespace marovex::web {
namespace {

PlotDto basePlot() {
  PlotDto plot;
  plot.setName("sma");
  plot.setColor("#f7a21b");
  plot.setStyle("line");
  plot.setPricePrecision(2);
  // 0.0 and a NaN are there because == would take -0.0 for 0.0 and would never match a NaN with
  // itself; a bytewise comparison does the opposite in both cases.
  plot.setValues(std::vector<double>{1.5, 0.0, std::numeric_limits<double>::quiet_NaN(), 7.25});
  return plot;
}

TEST(PlotDigestCache, AnswersOnlyForPlotsAlikeBitForBit) {
  const struct {
    const char* what;
    std::function<void(PlotDto&)> change;
    bool found;
  } cases[] = {
      {"the same plot", [](PlotDto&) {}, true},
      {"-0.0 for 0.0", [](PlotDto& p) { p.getValues()->at(1) = -0.0; }, false},
      {"a NaN of another payload", [](PlotDto& p) { p.getValues()->at(2) = std::nan("7"); }, false},
      {"one value more", [](PlotDto& p) { p.getValues()->push_back(1.0); }, false},
      {"no values", [](PlotDto& p) { p.setValues(std::nullopt); }, false},
      {"another name", [](PlotDto& p) { p.setName("ema"); }, false},
      {"no color", [](PlotDto& p) { p.setColor(std::nullopt); }, false},
      {"another style", [](PlotDto& p) { p.setStyle("column"); }, false},
      {"another precision", [](PlotDto& p) { p.setPricePrecision(3); }, false},
  };
  PlotDigestCache cache;
  const PlotDto base = basePlot();
  cache.remember(base, plotDigest(base));
  for (const auto& c : cases) {
    // Each row changes its own fresh plot, and nothing more is remembered, so the rows don't
    // depend on one another.
    PlotDto plot = basePlot();
    c.change(plot);
    const auto digest = cache.find(plot);
    EXPECT_EQ(digest.has_value(), c.found) << c.what;
    if (digest) {
      EXPECT_EQ(*digest, plotDigest(plot)) << c.what;
    }
  }
}

TEST(PlotDigestCache, StopsGrowingAtItsBudgetOfValues) {
  PlotDigestCache cache(6);
  PlotDto first = basePlot();  // 4 values
  PlotDto second = basePlot();
  second.setName("second");
  PlotDto empty = basePlot();
  empty.setName("empty");
  empty.setValues(std::vector<double>());
  cache.remember(first, "A");
  cache.remember(second, "B");  // 4 more would pass 6
  // A plot without values costs nothing: 0 is not above the 2 left, so it enters even after a
  // refusal.
  cache.remember(empty, "C");
  cache.remember(first, "D");  // already there: kept as it was
  EXPECT_EQ(cache.find(first), "A");
  EXPECT_EQ(cache.find(second), std::nullopt);
  EXPECT_EQ(cache.find(empty), "C");
}

}  // namespace
}  // namespace marovex::web
