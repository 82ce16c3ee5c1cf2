#include "base/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// The checker skips ASCII in blocks and runs an automaton over the rest;
// this reference reads one code point at a time by its value ranges.
std::size_t reference_first_invalid(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  for (std::size_t pos = 0; pos < s.size();) {
    const unsigned char b0 = at(pos);
    const std::size_t length = b0 < 0x80 ? 1 : b0 >= 0xC0 && b0 < 0xE0 ? 2 : b0 >= 0xE0 && b0 < 0xF0 ? 3
                             : b0 >= 0xF0 && b0 < 0xF8 ? 4 : 0;
    if (length == 0 || pos + length > s.size()) return pos;
    char32_t cp = length == 1 ? b0 : b0 & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      if ((at(pos + i) & 0xC0) != 0x80) return pos;
      cp = (cp << 6) | (at(pos + i) & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return pos;
    pos += length;
  }
  return std::string_view::npos;
}

TEST(Utf8, FirstInvalidMatchesReferenceOnGeneratedTexts) {
  // ASCII runs of every length around the block sizes, characters at the
  // edges of each range, and the faults next to them.
  const std::vector<std::string> pieces = {
      "a", "abc", "0123456", std::string(8, 'x'), std::string(31, 'y'), std::string(33, 'z'),
      "\xC2\x80", "\xDF\xBF", "\xC3\xA9", "\xE0\xA0\x80", "\xE2\x82\xAC", "\xED\x9F\xBF", "\xEE\x80\x80",
      "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF3\xBF\xBF\xBF", "\xF4\x8F\xBF\xBF",
      "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80",
      "\xFF", "\x80", "\xBF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xE2\x28\xA1", "\xC3\x28",
  };
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int count = static_cast<int>(rng() % 12);
    // Mostly valid texts, so that faults stand late and alone as well.
    const std::size_t valid_pieces = i % 2 ? 17 : pieces.size();
    for (int k = 0; k < count; ++k) text += pieces[rng() % valid_pieces];
    if (i % 4 == 0) text += pieces[17 + rng() % (pieces.size() - 17)];
    ASSERT_EQ(first_invalid_utf8(text), reference_first_invalid(text)) << testing::PrintToString(text);
    ASSERT_EQ(is_valid_utf8(text), reference_first_invalid(text) == std::string_view::npos);
  }
  // Every two-byte text, at the start and after an ASCII block.
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      const std::string pair{static_cast<char>(b0), static_cast<char>(b1)};
      for (const std::string& text : {pair, std::string(40, 'a') + pair + "\xE2\x82\xAC" + std::string(9, 'b')}) {
        ASSERT_EQ(first_invalid_utf8(text), reference_first_invalid(text)) << testing::PrintToString(text);
      }
    }
  }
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
