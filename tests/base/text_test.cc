#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavin {
namespace {

TEST(WhiteSpace, TrimsExactlyTheUnicodeWhiteSpaceSet) {
  // Tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680, U+2000..U+200A,
  // U+2028, U+2029, U+202F, U+205F, U+3000.
  const std::string all =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
      "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(trim_unicode(all + "x y" + all), "x y");
  EXPECT_TRUE(is_blank(all));
  // U+FEFF (byte-order mark) and U+200B (zero width space) are not white space.
  EXPECT_EQ(trim_unicode("\xEF\xBB\xBF x "), "\xEF\xBB\xBF x");
  EXPECT_EQ(trim_unicode(" \xE2\x80\x8B"), "\xE2\x80\x8B");
  EXPECT_FALSE(is_blank("\xEF\xBB\xBF"));
  EXPECT_EQ(trim_unicode_start("  a "), "a ");
  EXPECT_EQ(trim_unicode_end("  a "), "  a");
}

TEST(WhiteSpace, MalformedBytesAreNeverWhiteSpaceAndNeverReadPastTheEnd) {
  EXPECT_EQ(trim_unicode(" \xE2\x80"), "\xE2\x80");
  EXPECT_EQ(trim_unicode("\xC2 "), "\xC2");
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equals_ignore_ascii_case("users.TDB", "USERS.tdb"));
  EXPECT_FALSE(equals_ignore_ascii_case("\xC3\xA9", "\xC3\x89"));
  EXPECT_TRUE(starts_with_ignore_ascii_case("Create Table x", "CREATE TABLE"));
  EXPECT_FALSE(starts_with_ignore_ascii_case("CREATE", "CREATE TABLE"));
}

}  // namespace
}  // namespace tavin
