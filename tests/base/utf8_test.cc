#include "base/utf8.h"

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

TEST(Utf8, SequenceReadsHowFarTheRuleGoes) {
  struct Case {
    std::string bytes;
    std::size_t length;
    bool complete;
    bool cut;
  };
  const Case cases[] = {
      {"a", 1, true, false},
      {"\x7F", 1, true, false},
      {"\xC2\x80", 2, true, false},
      {"\xE0\xA0\x80", 3, true, false},
      {"\xED\x9F\xBF", 3, true, false},
      {"\xF0\x90\x80\x80", 4, true, false},
      {"\xF4\x8F\xBF\xBF", 4, true, false},
      {"\xE2\x82\xAC" "x", 3, true, false},  // only the sequence itself is read
      // Bytes that cannot lead.
      {"\x80", 1, false, false},
      {"\xBF\x80", 1, false, false},
      {"\xC0\xAF", 1, false, false},
      {"\xC1\xBF", 1, false, false},
      {"\xF5\x80\x80\x80", 1, false, false},
      {"\xFF", 1, false, false},
      // The narrower second-byte ranges.
      {"\xE0\x9F\xBF", 1, false, false},     // overlong
      {"\xED\xA0\x80", 1, false, false},     // surrogate
      {"\xF0\x8F\xBF\xBF", 1, false, false}, // overlong
      {"\xF4\x90\x80\x80", 1, false, false}, // beyond U+10FFFF
      // A misfit later in the sequence: the bytes before it belong to it.
      {"\xE2\x28\xA1", 1, false, false},
      {"\xE2\x82\x28", 2, false, false},
      {"\xF0\x9F\x98\x28", 3, false, false},
      // The text ends inside the sequence.
      {"\xC3", 1, false, true},
      {"\xE2\x82", 2, false, true},
      {"\xF0\x9F\x98", 3, false, true},
      {"\xF4\x8F", 2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Utf8Sequence seq = read_utf8_sequence(c.bytes.data(), c.bytes.data() + c.bytes.size());
    EXPECT_EQ(seq.length, c.length);
    EXPECT_EQ(seq.complete, c.complete);
    EXPECT_EQ(seq.cut, c.cut);
    EXPECT_EQ(utf8_sequence_length(c.bytes, 0), c.complete ? c.length : 0);
  }
}

TEST(Utf8, SequenceLengthAgreesWithTheTextCheckOnEveryShortSequence) {
  // Every sequence of up to four bytes drawn from the edges of the ranges:
  // the sequence rule and the word-at-a-time check must agree on where the
  // first fault stands.
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::string text;
  const auto check = [&] {
    std::size_t expected = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t length = utf8_sequence_length(text, pos);
      if (length == 0) {
        expected = pos;
        break;
      }
      pos += length;
    }
    ASSERT_EQ(first_invalid_utf8(text), expected) << testing::PrintToString(text);
    ASSERT_EQ(first_invalid_utf8(std::string(16, 'a') + text), expected == std::string_view::npos ? expected : expected + 16)
        << testing::PrintToString(text);
  };
  for (unsigned char a : edges) {
    for (unsigned char b : edges) {
      for (unsigned char c : edges) {
        for (unsigned char d : edges) {
          text = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
          check();
        }
        text = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        check();
      }
    }
  }
}

TEST(Utf8, DecodesAndAppendsCodePoints) {
  for (const char32_t cp : {U'\0', U'A', U'\u00E9', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    std::string text;
    append_utf8(text, cp);
    std::size_t length = 0;
    EXPECT_EQ(decode_utf8(text, 0, length), cp);
    EXPECT_EQ(length, text.size());
    EXPECT_EQ(utf8_sequence_length(text, 0), text.size());
  }
  std::size_t length = 0;
  EXPECT_EQ(decode_utf8("\xE2\x82", 0, length), U'\uFFFD');
  EXPECT_EQ(length, 1u);
}

}  // namespace
}  // namespace tavin
