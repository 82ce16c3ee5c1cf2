/*
 * Tests how download_destination picks where a download goes in a folder. Only the last part of
 * the given name is used, so the file stays inside the folder. A number is added to avoid any
 * existing entry, and long names are shortened to fit a 255-byte name limit. When no name can be
 * placed, the result is an error text that download_failed_text turns into a user message. The
 * case-insensitive glob patterns for dialog filters are also checked. The long-name case runs each
 * call in a child process under a time limit, so a search that never ends fails the case instead
 * of hanging.
 */
#include "host/user_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/utf8.h"

#include "support/child.h"
#include "support/temp_dir.h"

namespace tavin::host {
namespace {

using tavin::testing::TempDir;
using tavin::testing::write_file;

// The destination's path, or a text that no expected path equals.
std::filesystem::path destination(const std::filesystem::path& folder, std::string_view name) {
  Result<std::filesystem::path> path = download_destination(folder, name);
  // A failure is folded into a path, so EXPECT_EQ compares one value and still prints the error
  // text when it differs.
  return path.ok() ? path.value() : std::filesystem::path("(failed: " + path.error() + ")");
}

TEST(UserFilesTest, FilterPatternsIgnoreLetterCase) {
  // Each letter becomes a bracket holding both cases, and dots stay as they are. Any other
  // character gets a bracket of its own, so '*' in "x*y" matches only itself.
  EXPECT_EQ(case_insensitive_pattern("tdb"), "*.[tT][dD][bB]");
  EXPECT_EQ(case_insensitive_pattern("SQL"), "*.[sS][qQ][lL]");
  EXPECT_EQ(case_insensitive_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(case_insensitive_pattern("x*y"), "*.[xX][*][yY]");
}

TEST(UserFilesTest, DownloadsNeverReplaceAFile) {
  TempDir dir;
  EXPECT_EQ(destination(dir.path(), "users_export.csv"), dir / "users_export.csv");
  write_file(dir / "users_export.csv", "a");
  // The number goes between the stem and the extension, and the next free number is taken: 1, then
  // 2 once "(1)" exists.
  EXPECT_EQ(destination(dir.path(), "users_export.csv"), dir / "users_export (1).csv");
  write_file(dir / "users_export (1).csv", "b");
  EXPECT_EQ(destination(dir.path(), "users_export.csv"), dir / "users_export (2).csv");
  write_file(dir / "notes", "c");
  // A name with no extension gets its number at the end.
  EXPECT_EQ(destination(dir.path(), "notes"), dir / "notes (1)");
  // A dangling link counts as taken: writing through it would create its target.
  std::filesystem::create_symlink(dir / "nowhere", dir / "link.csv");
  EXPECT_EQ(destination(dir.path(), "link.csv"), dir / "link (1).csv");
}

TEST(UserFilesTest, DownloadNamesStayInTheFolder) {
  TempDir dir;
  // Both '/' and '\' count as separators, so only the last part is kept. An empty name or ".."
  // becomes "download", and a line break becomes '_'.
  EXPECT_EQ(destination(dir.path(), "../../etc/passwd"), dir / "passwd");
  EXPECT_EQ(destination(dir.path(), "..\\x.csv"), dir / "x.csv");
  EXPECT_EQ(destination(dir.path(), ".."), dir / "download");
  EXPECT_EQ(destination(dir.path(), ""), dir / "download");
  EXPECT_EQ(destination(dir.path(), "a\nb.csv"), dir / "a_b.csv");
}

// A table name of 245 bytes or more once made the search for a free name
// spin for ever: the system refused every candidate as too long.
TEST(UserFilesTest, LongNamesAreShortenedBeforeTheirExtension) {
  TempDir dir;
  const std::size_t limit = 255;  // the tests' file systems
  const auto repeated = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // ASCII, two-byte characters (é), four-byte characters (📊).
  std::vector<std::string> stems;
  // With ".csv" added, every stem is past the limit: 307 ASCII bytes, then a 't' followed by 400
  // bytes of two-byte characters, then 400 bytes of four-byte characters.
  stems.push_back(repeated("t", 300) + "_export");
  stems.push_back("t" + repeated("\xC3\xA9", 200));
  stems.push_back(repeated("\xF0\x9F\x93\x8A", 100));
  for (const std::string& stem : stems) {
    SCOPED_TRACE(stem.substr(0, 8));
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
      // There are three rounds for each stem: the bare name, then "(1)" and "(2)" after each
      // result is written. So the numbered names must fit as well.
      const testing::ChildOutcome outcome = testing::run_in_child(
          [&] {
            Result<std::filesystem::path> path = download_destination(dir.path(), stem + ".csv");
            return path.ok() ? path->filename().string() : "(failed: " + path.error() + ")";
          },
          testing::ChildLimits{.seconds = 20});
      ASSERT_TRUE(outcome.answered) << outcome.text();
      const std::string& name = outcome.answer;
      ASSERT_FALSE(name.starts_with("(failed")) << name;
      EXPECT_LE(name.size(), limit);
      // Take the four-byte stem. Of the 255 bytes, 251 are left for the stem before ".csv". Since
      // 251 = 62 × 4 + 3, 62 whole characters (248 bytes) are kept, giving a 252-byte name:
      // exactly limit - 3.
      EXPECT_GE(name.size(), limit - 3);  // cut only as far as a character needs
      EXPECT_TRUE(name.ends_with(i == 0 ? ".csv" : " (" + std::to_string(i) + ").csv")) << name;
      // The text before the extension or number must be a prefix of the stem, so shortening only
      // cuts from the end.
      EXPECT_TRUE(stem.starts_with(name.substr(0, name.find(i == 0 ? ".csv" : " (")))) << name;
      EXPECT_TRUE(is_valid_utf8(name)) << name;
      write_file(dir / name, "x");
      names.push_back(name);
    }
    // Once the first name is written, the next call must not return it again.
    EXPECT_NE(names[0], names[1]);
  }
}

TEST(UserFilesTest, ADownloadThatCannotBePlacedFailsWithItsReason) {
  TempDir dir;
  write_file(dir / "not a folder", "x");
  Result<std::filesystem::path> path = download_destination(dir / "not a folder", "people_export.csv");
  ASSERT_FALSE(path.ok());
  // The "folder" is a regular file. The error names the file and the folder and appends the
  // system's text for ENOTDIR.
  EXPECT_EQ(path.error(), "Could not save people_export.csv in " + (dir / "not a folder").string() + ": " +
                              os_error_text(ENOTDIR));
  EXPECT_EQ(download_failed_text(path.error()),
            "Download Error: " + path.error() +
                ". Make room in that folder or choose another download folder, then try again.");

  // Every numbered name taken: the search ends.
  write_file(dir / "a.csv", "x");
  // With "a.csv" and every numbered name up to kDownloadNameTries written, no name is free. The
  // call must then return an error rather than keep trying.
  for (unsigned n = 1; n <= kDownloadNameTries; ++n) write_file(dir / ("a (" + std::to_string(n) + ").csv"), "x");
  path = download_destination(dir.path(), "a.csv");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "Could not save a.csv in " + dir.path().string() + ": every name up to \"a (" +
                              std::to_string(kDownloadNameTries) + ").csv\" is taken");
}

}  // namespace
}  // namespace tavin::host
