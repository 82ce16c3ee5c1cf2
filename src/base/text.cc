/*
 * Trims Unicode white space from either end of UTF-8 text and compares text ignoring ASCII case,
 * answering views into the input without copying. The start is trimmed by decoding forward one
 * character at a time. The end is trimmed by stepping back to the start of the last character and
 * decoding it.
 */
#include "base/text.h"

namespace tavin {

// The switch lists the separate code points; the range below covers U+2000 to U+200A.
bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Byte length of the white-space character that ends `text`, or 0.
std::size_t trailing_white_space_length(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t start = text.size() - 1;
  // Steps back over at most three continuation bytes to reach a lead byte: for text ending in E3
  // 80 80 (U+3000), start moves from size-1 to size-3.
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
         text.size() - start < 4)
    --start;
  std::size_t len = 0;
  const char32_t cp = decode_utf8(text, start, len);
  // A sequence that stops short of the end means the last bytes are not one character, so nothing
  // is trimmed.
  if (start + len != text.size()) return 0;
  return is_unicode_white_space(cp) ? len : 0;
}

}  // namespace

std::string_view trim_unicode_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    const char32_t cp = decode_utf8(text, pos, len);
    if (!is_unicode_white_space(cp)) break;
    pos += len;
  }
  return text.substr(pos);
}

std::string_view trim_unicode_end(std::string_view text) {
  while (const std::size_t len = trailing_white_space_length(text)) {
    text.remove_suffix(len);
  }
  return text;
}

std::string_view trim_unicode(std::string_view text) {
  return trim_unicode_end(trim_unicode_start(text));
}

// Trimming the start alone suffices: it consumes the whole text only when every character is white
// space.
bool is_blank(std::string_view text) { return trim_unicode_start(text).empty(); }

// Only A to Z change, so bytes beyond ASCII, UTF-8 sequences included, compare as they are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace tavin
