/*
 * Drives the setting readers through real environment variables: unset, empty, valid and, for the
 * numbers, refused texts. Each test has a variable name of its own and unsets it before and after,
 * so no value leaks into another test. The environment belongs to the whole process, so these
 * tests must not run in parallel threads.
 */
#include "common/settings.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

using namespace std::chrono_literals;

TEST(Settings, BaseUrlFromEnvironmentOrDefaultWithoutTrailingSlash) {
  ::unsetenv("MAROVEX_TEST_URL");
  // The default loses its trailing slash as well, not just a configured URL.
  EXPECT_EQ(baseUrlSetting("MAROVEX_TEST_URL", "https://example.test/"), "https://example.test");
  ::setenv("MAROVEX_TEST_URL", "", 1);
  EXPECT_EQ(baseUrlSetting("MAROVEX_TEST_URL", "https://example.test"), "https://example.test");
  ::setenv("MAROVEX_TEST_URL", "http://127.0.0.1:8080//", 1);
  EXPECT_EQ(baseUrlSetting("MAROVEX_TEST_URL", "https://example.test"), "http://127.0.0.1:8080");
  ::unsetenv("MAROVEX_TEST_URL");
}

TEST(Settings, SecondsFromEnvironmentOrDefault) {
  ::unsetenv("MAROVEX_TEST_SECONDS");
  EXPECT_EQ(secondsSetting("MAROVEX_TEST_SECONDS", 60s), 60s);
  ::setenv("MAROVEX_TEST_SECONDS", "", 1);
  EXPECT_EQ(secondsSetting("MAROVEX_TEST_SECONDS", 60s), 60s);
  ::setenv("MAROVEX_TEST_SECONDS", "600", 1);
  EXPECT_EQ(secondsSetting("MAROVEX_TEST_SECONDS", 60s), 600s);
  // 0 and 1000000001 lie just outside the range; the last text does not even fit 64 bits.
  for (const std::string bad : {"0", "-5", "1.5", "ten", " 60", "1000000001", "99999999999999999999"}) {
    ::setenv("MAROVEX_TEST_SECONDS", bad.c_str(), 1);
    try {
      secondsSetting("MAROVEX_TEST_SECONDS", 60s);
      // Reached only when nothing was thrown; the failure is recorded and the loop goes on to the
      // next text.
      ADD_FAILURE() << bad << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "Setting MAROVEX_TEST_SECONDS must be a whole number of seconds from 1 to 1000000000, not \"" + bad + "\"");
    }
  }
  ::unsetenv("MAROVEX_TEST_SECONDS");
}

TEST(Settings, MegabytesFromEnvironmentOrDefaultInBytes) {
  constexpr size_t kMiB = 1024 * 1024;
  ::unsetenv("MAROVEX_TEST_MB");
  EXPECT_EQ(megabytesSetting("MAROVEX_TEST_MB", 64), 64 * kMiB);
  ::setenv("MAROVEX_TEST_MB", "", 1);
  EXPECT_EQ(megabytesSetting("MAROVEX_TEST_MB", 64), 64 * kMiB);
  ::setenv("MAROVEX_TEST_MB", "0", 1);
  // Zero is a valid size, unlike zero seconds.
  EXPECT_EQ(megabytesSetting("MAROVEX_TEST_MB", 64), 0u);
  ::setenv("MAROVEX_TEST_MB", "1000000", 1);
  // The largest accepted value; 1000001 below is the first one refused.
  EXPECT_EQ(megabytesSetting("MAROVEX_TEST_MB", 64), 1'000'000 * kMiB);
  for (const std::string bad : {"-1", "1.5", "2GB", " 8", "1000001", "99999999999999999999"}) {
    ::setenv("MAROVEX_TEST_MB", bad.c_str(), 1);
    try {
      megabytesSetting("MAROVEX_TEST_MB", 64);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "Setting MAROVEX_TEST_MB must be a whole number of megabytes from 0 to 1000000, not \"" + bad + "\"");
    }
  }
  ::unsetenv("MAROVEX_TEST_MB");
}

}  // namespace
}  // namespace marovex::common
