/*
 * Tests how the host resolves per-user data and cache folders from XDG_DATA_HOME, XDG_CACHE_HOME
 * and HOME, each with the identifier appended. A relative XDG value is ignored in favour of the
 * default under HOME. A relative or unset HOME fails only the folders that need it.
 */
#include "host/host_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_env.h"
#include "workspace/app_folders.h"

namespace tavin::host {
namespace {

TEST(HostFoldersTest, CacheFolderFollowsXdg) {
  const char* saved = std::getenv("XDG_CACHE_HOME");
  // The value is copied now because a later setenv may invalidate the pointer getenv returned.
  const std::string restore = saved ? saved : "";
  setenv("XDG_CACHE_HOME", "/tmp/cache-home", 1);
  // An absolute XDG_CACHE_HOME is used as given.
  EXPECT_EQ(*user_cache_dir(kAppIdentifier), std::filesystem::path("/tmp/cache-home/ambervalesoft.tavindb"));
  // A relative value falls back to .cache under HOME.
  setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(*user_cache_dir(kAppIdentifier),
            std::filesystem::path(std::getenv("HOME")) / ".cache" / "ambervalesoft.tavindb");
  // A variable that was absent before is unset again rather than left empty.
  if (saved) setenv("XDG_CACHE_HOME", restore.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
}

TEST(HostFoldersTest, FoldersAreNamedByTheIdentifier) {
  struct Case {
    const char* data_home;  // nothing: unset
    const char* home;
    const char* data;       // nothing: "unknown path"
    const char* cache;
  };
  const Case cases[] = {
      {"/xdg/data", "/home/u", "/xdg/data/other.app", "/home/u/.cache/other.app"},
      {"relative", "/home/u", "/home/u/.local/share/other.app", "/home/u/.cache/other.app"},
      {nullptr, "/home/u", "/home/u/.local/share/other.app", "/home/u/.cache/other.app"},
      {nullptr, "relative", nullptr, nullptr},
      {"/xdg/data", nullptr, "/xdg/data/other.app", nullptr},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.data_home ? c.data_home : "-") + " " + (c.home ? c.home : "-");
    tavin::testing::ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    // The cache variable is cleared in every case, so the cache column depends on HOME alone.
    tavin::testing::ScopedEnv cache_home("XDG_CACHE_HOME", nullptr);
    tavin::testing::ScopedEnv home("HOME", c.home);
    const auto data = data_dir_for("other.app");
    const auto cache = user_cache_dir("other.app");
    if (c.data) {
      ASSERT_TRUE(data.ok()) << name;
      EXPECT_EQ(*data, std::filesystem::path(c.data)) << name;
    } else {
      ASSERT_FALSE(data.ok()) << name;
      // The data lookup names its failure with this exact text; the cache case checks only that it
      // fails.
      EXPECT_EQ(data.error(), "unknown path") << name;
    }
    if (c.cache) {
      ASSERT_TRUE(cache.ok()) << name;
      EXPECT_EQ(*cache, std::filesystem::path(c.cache)) << name;
    } else {
      EXPECT_FALSE(cache.ok()) << name;
    }
  }
}

}  // namespace
}  // namespace tavin::host
