#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tavin {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesMalformed) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii text, longer than eight bytes", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80", true},
      {"\xC0\xAF", false},              // overlong '/'
      {"\xE0\x80\xAF", false},          // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // beyond U+10FFFF
      {"abcdefgh\xC3", false},          // cut after an ASCII run
      {"\x80", false},                  // lone continuation
      {"\xFF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(first_invalid_utf8("abcdefghij\xFFxyz"), 10u);
}

TEST(Utf8, LossyConversionReplacesEachBadSequence) {
  EXPECT_EQ(to_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(to_utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
}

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
