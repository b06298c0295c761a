/*
 * Drives ExpiringCache with a hand-moved clock to check expiry, rewriting, eviction and refused
 * settings without waiting. Each timed test shares its ticker with the cache, so advancing it ages
 * the entries already stored.
 */
#include "common/expiring_cache.h"

#include <string>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

using Cache = ExpiringCache<std::string, int>;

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
  // Exactly 60 minutes have now passed, and an entry counts as expired from that instant on.
  ticker->advance(std::chrono::minutes(1));
  EXPECT_EQ(cache.getIfPresent("a"), std::nullopt);
  // The failed lookup itself removed the entry; time alone would have left it counted.
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ExpiringCache, RewriteRestartsTheExpiryAndReplacesTheValue) {
  auto ticker = std::make_shared<ManualTicker>();
  Cache cache(settings(10), ticker);
  cache.put("a", 1);
  ticker->advance(std::chrono::minutes(30));
  cache.put("a", 2);
  // 75 minutes after the first write but 45 after the second, which is the one that counts.
  ticker->advance(std::chrono::minutes(45));
  EXPECT_EQ(cache.getIfPresent("a"), 2);
}

TEST(ExpiringCache, BeyondMaximumSizeTheOldestWriteIsEvicted) {
  auto ticker = std::make_shared<ManualTicker>();
  Cache cache(settings(2), ticker);
  cache.put("a", 1);
  cache.put("b", 2);
  // Had the rewrite kept its old place, "c" would push out "a" instead of "b".
  cache.put("a", 3);  // "a" is now the newest write
  cache.put("c", 4);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.getIfPresent("b"), std::nullopt);
  EXPECT_EQ(cache.getIfPresent("a"), 3);
  EXPECT_EQ(cache.getIfPresent("c"), 4);
}

TEST(ExpiringCache, InvalidSettingsAreRefused) {
  EXPECT_THROW(Cache(settings(0)), std::invalid_argument);
  EXPECT_THROW(Cache(settings(1), nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace marovex::common
