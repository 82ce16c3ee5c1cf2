// Text helpers shared by every layer: UTF-8 checks, Unicode white space,
// ASCII case folding and a few string builders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavin {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing beyond U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Index of the first byte that starts an invalid UTF-8 sequence, or npos.
std::size_t first_invalid_utf8(std::string_view bytes);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Decodes the code point starting at `text[pos]` and stores its byte length
// in `length`; a malformed byte decodes as U+FFFD of length 1.
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& length);

// Appends the UTF-8 form of `cp`.
void append_utf8(std::string& out, char32_t cp);

// The characters with the Unicode White_Space property (not U+FEFF).
bool is_unicode_white_space(char32_t cp);

// `text` without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// True when `text` is empty or only Unicode white space.
bool is_blank(std::string_view text);

char ascii_lower(char c);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);

}  // namespace tavin
