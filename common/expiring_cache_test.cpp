/*
 * Checks expiry, rewriting, eviction and refused settings, moving a ManualTicker by hand so that
 * an hour passes without waiting. A test shares its ticker with the cache, so an advance takes
 * effect at the cache's next call that looks at ages. Eviction happens inside writes and bound
 * changes, which is why size and weight are read right after them.
 */
#include "common/expiring_cache.h"

#include <string>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

using Cache = ExpiringCache<std::string, int>;

// The weight bound keeps its default of 0, so eviction by weight needs a test to set it.
Cache::Settings settings(size_t maximumSize) {
  return Cache::Settings{.initialCapacity = 4, .maximumSize = maximumSize,
                         .expireAfterWrite = std::chrono::minutes(60)};
}

TEST(ExpiringCache, EntryExpiresSixtyMinutesAfterWrite) {
  auto ticker = std::make_shared<ManualTicker>();
  Cache cache(settings(10), ticker);
  cache.put("a", 1);
  ticker->advance(std::chrono::minutes(59));
  EXPECT_EQ(cache.getIfPresent("a"), 1);
  // The entry is now exactly 60 minutes old: reaching the limit already counts as expired.
  ticker->advance(std::chrono::minutes(1));
  EXPECT_EQ(cache.getIfPresent("a"), std::nullopt);
  // size() does not look at ages, so 0 shows that the failed look-up removed the entry.
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ExpiringCache, RewriteRestartsTheExpiryAndReplacesTheValue) {
  auto ticker = std::make_shared<ManualTicker>();
  Cache cache(settings(10), ticker);
  cache.put("a", 1);
  ticker->advance(std::chrono::minutes(30));
  cache.put("a", 2);
  // This is 75 minutes after the first write but only 45 after the second.
  ticker->advance(std::chrono::minutes(45));
  EXPECT_EQ(cache.getIfPresent("a"), 2);
}

TEST(ExpiringCache, BeyondMaximumSizeTheOldestWriteIsEvicted) {
  auto ticker = std::make_shared<ManualTicker>();
  Cache cache(settings(2), ticker);
  cache.put("a", 1);
  cache.put("b", 2);
  cache.put("a", 3);  // "a" is now the newest write
  cache.put("c", 4);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.getIfPresent("b"), std::nullopt);
  EXPECT_EQ(cache.getIfPresent("a"), 3);
  EXPECT_EQ(cache.getIfPresent("c"), 4);
}

TEST(ExpiringCache, BeyondMaximumWeightTheOldestWritesAreEvicted) {
  auto ticker = std::make_shared<ManualTicker>();
  Cache::Settings bounded = settings(10);
  bounded.maximumWeight = 100;
  Cache cache(bounded, ticker);
  cache.put("a", 1, 40);
  cache.put("b", 2, 40);
  EXPECT_EQ(cache.weight(), 80u);
  cache.put("c", 3, 30);  // 110: "a" goes
  EXPECT_EQ(cache.getIfPresent("a"), std::nullopt);
  EXPECT_EQ(cache.getIfPresent("b"), 2);
  EXPECT_EQ(cache.weight(), 70u);
  cache.put("b", 4, 10);  // a rewrite replaces the old weight
  EXPECT_EQ(cache.weight(), 40u);
  // Eviction runs from the oldest write: the weight falls from 141 to 111, then to 101, and only
  // then does the new entry go.
  cache.put("huge", 5, 101);  // heavier than the bound: not kept, and nothing is left beside it
  EXPECT_EQ(cache.getIfPresent("huge"), std::nullopt);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.weight(), 0u);

  cache.put("d", 6, 60);
  cache.put("e", 7, 30);
  cache.setMaximumWeight(50);  // a lower bound evicts at once
  EXPECT_EQ(cache.getIfPresent("d"), std::nullopt);
  EXPECT_EQ(cache.getIfPresent("e"), 7);
  cache.setMaximumWeight(0);  // no bound by weight
  cache.put("f", 8, 1000);
  EXPECT_EQ(cache.getIfPresent("f"), 8);
}

TEST(ExpiringCache, AWriteDropsExpiredEntriesAndTheirWeight) {
  auto ticker = std::make_shared<ManualTicker>();
  Cache cache(settings(10), ticker);
  cache.put("a", 1, 500);
  ticker->advance(std::chrono::minutes(60));
  // Neither bound is exceeded here; the write finds the expired entry at the front and drops it.
  cache.put("b", 2, 1);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.weight(), 1u);
}

TEST(ExpiringCache, InvalidSettingsAreRefused) {
  EXPECT_THROW(Cache(settings(0)), std::invalid_argument);
  EXPECT_THROW(Cache(settings(1), nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace marovex::common
