#include "host/user_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tavin::host {
namespace {

using tavin::testing::TempDir;
using tavin::testing::write_file;

TEST(UserFilesTest, FilterPatternsIgnoreLetterCase) {
  EXPECT_EQ(case_insensitive_pattern("tdb"), "*.[tT][dD][bB]");
  EXPECT_EQ(case_insensitive_pattern("SQL"), "*.[sS][qQ][lL]");
  EXPECT_EQ(case_insensitive_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(case_insensitive_pattern("x*y"), "*.[xX][*][yY]");
}

TEST(UserFilesTest, DownloadsNeverReplaceAFile) {
  TempDir dir;
  EXPECT_EQ(download_destination(dir.path(), "users_export.csv"), dir / "users_export.csv");
  write_file(dir / "users_export.csv", "a");
  EXPECT_EQ(download_destination(dir.path(), "users_export.csv"), dir / "users_export (1).csv");
  write_file(dir / "users_export (1).csv", "b");
  EXPECT_EQ(download_destination(dir.path(), "users_export.csv"), dir / "users_export (2).csv");
  write_file(dir / "notes", "c");
  EXPECT_EQ(download_destination(dir.path(), "notes"), dir / "notes (1)");
  // A dangling link counts as taken: writing through it would create its target.
  std::filesystem::create_symlink(dir / "nowhere", dir / "link.csv");
  EXPECT_EQ(download_destination(dir.path(), "link.csv"), dir / "link (1).csv");
}

TEST(UserFilesTest, DownloadNamesStayInTheFolder) {
  TempDir dir;
  EXPECT_EQ(download_destination(dir.path(), "../../etc/passwd"), dir / "passwd");
  EXPECT_EQ(download_destination(dir.path(), "..\\x.csv"), dir / "x.csv");
  EXPECT_EQ(download_destination(dir.path(), ".."), dir / "download");
  EXPECT_EQ(download_destination(dir.path(), ""), dir / "download");
  EXPECT_EQ(download_destination(dir.path(), "a\nb.csv"), dir / "a_b.csv");
}

}  // namespace
}  // namespace tavin::host
