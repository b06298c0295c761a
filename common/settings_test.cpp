#include "common/settings.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

TEST(Settings, BaseUrlFromEnvironmentOrDefaultWithoutTrailingSlash) {
  ::unsetenv("MAROVEX_TEST_URL");
  EXPECT_EQ(baseUrlSetting("MAROVEX_TEST_URL", "https://example.test/"), "https://example.test");
  ::setenv("MAROVEX_TEST_URL", "", 1);
  EXPECT_EQ(baseUrlSetting("MAROVEX_TEST_URL", "https://example.test"), "https://example.test");
  ::setenv("MAROVEX_TEST_URL", "http://127.0.0.1:8080//", 1);
  EXPECT_EQ(baseUrlSetting("MAROVEX_TEST_URL", "https://example.test"), "http://127.0.0.1:8080");
  ::unsetenv("MAROVEX_TEST_URL");
}

}  // namespace
}  // namespace marovex::common
