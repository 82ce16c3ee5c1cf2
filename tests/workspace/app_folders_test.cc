/*
 * Checks where the app's data, configuration and cache folders go. A folder's own XDG variable is
 * used when it holds an absolute path, HOME with the usual subfolder is used otherwise, and the
 * identifier is appended. ScopedEnv sets each case's variables and puts them back at the end of
 * its scope.
 */
#include "workspace/app_folders.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace tavin {
namespace {

using testing::ScopedEnv;

TEST(AppFoldersTest, DataFolderFollowsXdgDataHomeElseHome) {
  const struct {
    const char* xdg;
    const char* home;
    const char* folder;  // nullptr: an error
  } cases[] = {
      {"/data", "/home/ann", "/data/ambervalesoft.tavindb"},
      {"/data", nullptr, "/data/ambervalesoft.tavindb"},
      {"relative/data", "/home/ann", "/home/ann/.local/share/ambervalesoft.tavindb"},
      {"", "/home/ann", "/home/ann/.local/share/ambervalesoft.tavindb"},
      {nullptr, "/home/ann", "/home/ann/.local/share/ambervalesoft.tavindb"},
      {nullptr, "home/ann", nullptr},
      {"", nullptr, nullptr},
  };
  // An empty or relative XDG_DATA_HOME is ignored. With no usable XDG value, a relative or unset
  // HOME gives "unknown path".
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    Result<std::filesystem::path> folder = default_app_data_dir();
    if (c.folder) {
      ASSERT_TRUE(folder.ok()) << folder.error();
      EXPECT_EQ(folder->native(), c.folder);
    } else {
      ASSERT_FALSE(folder.ok());
      EXPECT_EQ(folder.error(), "unknown path");
    }
  }
}

// Each folder reads its own variable only: the data folder's setting never
// moves the configuration or the cache.
TEST(AppFoldersTest, EachFolderReadsOnlyItsOwnVariable) {
  ScopedEnv home("HOME", "/home/ann");
  ScopedEnv data("XDG_DATA_HOME", "/data");
  // The configuration variable is unset while the others are set, so its folder must fall back to
  // HOME/.config instead of borrowing the data or cache setting.
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv cache("XDG_CACHE_HOME", "/cache");
  EXPECT_EQ(app_folder_from_env("XDG_CONFIG_HOME", ".config"),
            std::filesystem::path("/home/ann/.config/ambervalesoft.tavindb"));
  EXPECT_EQ(app_folder_from_env("XDG_CACHE_HOME", ".cache"), std::filesystem::path("/cache/ambervalesoft.tavindb"));
  EXPECT_EQ(app_folder_from_env("XDG_DATA_HOME", ".local/share"),
            std::filesystem::path("/data/ambervalesoft.tavindb"));
}

}  // namespace
}  // namespace tavin
