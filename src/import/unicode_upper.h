// Full Unicode upper-case mapping (a sharp s becomes SS) and the tests that
// the dump scanner makes on upper-cased text. The mapping comes from a
// generated table, never from the C locale, which knows ASCII only.
//
// Texts are UTF-8; a malformed byte reads as U+FFFD, which maps to itself.
// None of the tests builds the upper-cased copy of a line: they walk its
// upper-case form one code point at a time and stop as soon as they can.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavin {

// Writes the full upper-case form of `cp` (one to three code points) to
// `out` and answers how many were written.
int unicode_upper(char32_t cp, char32_t out[3]);

// `text` with every character replaced by its full upper-case form.
std::string unicode_to_upper(std::string_view text);

// True when the upper-cased `text` begins with `prefix`, which is compared
// as it stands (give it in upper case).
bool upper_starts_with(std::string_view text, std::string_view prefix);

// True when the upper-cased `text` contains `needle` anywhere, also where
// the match begins or ends inside the expansion of one character (the
// upper case of "ﬁnt" contains "INT").
bool upper_contains(std::string_view text, std::string_view needle);

// Byte range of a keyword found in `text`.
struct KeywordSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The first place in `text` where as many consecutive characters as
// `keyword` has, each upper-cased, spell it. Each character must therefore
// upper-case to exactly its one keyword character: a character whose upper
// case is longer (ß -> SS) never takes part in a match. The span refers to
// `text` itself, so it is safe to cut there.
std::optional<KeywordSpan> find_upper_keyword(std::string_view text, std::string_view keyword);

}  // namespace tavin
