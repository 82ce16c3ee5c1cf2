// JSON strings as the native side writes them: the quotation mark and the
// reverse solidus after a reverse solidus, backspace, tab, line feed, form
// feed and carriage return as \b \t \n \f \r, every other character below
// U+0020 as \u00xx with lower-case digits, and nothing else escaped (not
// the solidus, not U+007F, not the characters beyond ASCII).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/word_scan.h"

namespace tavin {

// Appends `text` as a JSON string. Every JSON string the native side writes
// is written this way, but for the page's own form below.
void append_json_string(std::string& out, std::string_view text);

// Appends `text` as a JSON string of ASCII bytes only: escaped as above, and
// every character beyond ASCII as \uxxxx (a pair of them past U+FFFF), with
// a malformed UTF-8 sequence as \ufffd. The web engine keeps a text of
// ASCII bytes at one byte a character, where one character beyond ASCII
// makes it two bytes a character throughout; the page's workspace travels
// in this form.
void append_json_string_ascii(std::string& out, std::string_view text);

// The writer's parts, for writers that keep their own output buffer.
namespace json_string {

// What a JSON string writes for each byte: 0 for the byte itself, else the
// letter after the reverse solidus ('u' for the \u00xx form).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
inline constexpr std::array<char, 256> kEscape = make_escape_table();

// Lanes of a word (word_scan) whose byte is escaped.
inline std::uint64_t escaped_lanes(std::uint64_t w) {
  return word_scan::lanes_below(w, 0x20) | word_scan::lanes_equal(w, '"') | word_scan::lanes_equal(w, '\\');
}

// The depth of quoting: kText writes a JSON string; kLiteral writes, in the
// same pass, that JSON string as the body of one more JSON string (what
// append_json_string would make of it), for a JSON text carried inside a
// JSON string. Since a JSON string holds no control characters, quoting it
// once more only turns '"' into \" and '\' into \\.
enum class Quoting { kText, kLiteral };

// What escaping adds to a byte written at depth Q: \" and \n add one byte,
// \u00xx five; a depth further, three, two and six.
template <Quoting Q>
constexpr std::array<unsigned char, 256> make_escape_extra() {
  std::array<unsigned char, 256> extra{};
  for (int c = 0; c < 256; ++c) {
    const char e = kEscape[c];
    if (e == 'u') {
      extra[c] = Q == Quoting::kText ? 5 : 6;
    } else if (e == '"' || e == '\\') {
      extra[c] = Q == Quoting::kText ? 1 : 3;
    } else if (e) {
      extra[c] = Q == Quoting::kText ? 1 : 2;
    }
  }
  return extra;
}

// The bytes that escaping adds to `text` written at depth Q.
template <Quoting Q>
std::size_t escape_extra(std::string_view text) {
  static constexpr std::array<unsigned char, 256> kExtra = make_escape_extra<Q>();
  std::size_t extra = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; end - p >= 8; p += 8) {
    if (!escaped_lanes(word_scan::load8(p))) continue;
    for (int i = 0; i < 8; ++i) extra += kExtra[static_cast<unsigned char>(p[i])];
  }
  for (; p != end; ++p) extra += kExtra[static_cast<unsigned char>(*p)];
  return extra;
}

// Writes the escape of `c` at `o` and answers the position after it; `o`
// must have room for 6 bytes (kText) or 9 (kLiteral). A depth further, the
// escape's reverse solidus doubles and an escaped '"' or '\' gains one of
// its own: '"' gives \\\" and a line feed \\n.
template <Quoting Q>
inline char* write_escape(char* o, unsigned char c) {
  const char e = kEscape[c];
  *o++ = '\\';
  if constexpr (Q == Quoting::kLiteral) {
    *o++ = '\\';
    if (e == '"' || e == '\\') *o++ = '\\';
  }
  *o++ = e;
  if (e == 'u') {
    static constexpr char kHex[] = "0123456789abcdef";
    *o++ = '0';
    *o++ = '0';
    *o++ = kHex[c >> 4];
    *o++ = kHex[c & 0xF];
  }
  return o;
}

// Writes `text` as a JSON string at depth Q, its quotation marks included,
// at `o`, and answers the position after it. `room(o, n)` must make room
// for `n` bytes from `o` and answer where `o` now stands (the buffer may
// move); it is asked once for the text without escapes and again before
// each escape.
template <Quoting Q, class Room>
inline char* write_string(char* o, std::string_view text, Room&& room) {
  constexpr std::size_t kQuote = Q == Quoting::kText ? 1 : 2;
  constexpr std::size_t kEscapeRoom = Q == Quoting::kText ? 6 : 9;
  const char* p = text.data();
  const char* const end = p + text.size();
  o = room(o, text.size() + 2 * kQuote);
  if constexpr (Q == Quoting::kLiteral) *o++ = '\\';
  *o++ = '"';
  // Words without anything to escape are stored as they are loaded. A
  // word's bytes past its first escape are stored too, but lie within the
  // room kept for the rest of the text and are overwritten next. A byte
  // that needs no escape in the text needs none a depth further either,
  // so both depths share the scan.
  while (end - p >= 8) {
    const std::uint64_t w = word_scan::load8(p);
    const std::uint64_t m = escaped_lanes(w);
    std::memcpy(o, &w, 8);
    if (!m) {
      p += 8;
      o += 8;
      continue;
    }
    const unsigned n = word_scan::first_lane(m);
    o += n;
    p += n;
    o = room(o, kEscapeRoom + static_cast<std::size_t>(end - p) + kQuote);
    o = write_escape<Q>(o, static_cast<unsigned char>(*p));
    ++p;
  }
  for (; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (kEscape[c]) {
      o = room(o, kEscapeRoom + static_cast<std::size_t>(end - p) + kQuote);
      o = write_escape<Q>(o, c);
    } else {
      *o++ = static_cast<char>(c);
    }
  }
  if constexpr (Q == Quoting::kLiteral) *o++ = '\\';
  *o++ = '"';
  return o;
}

}  // namespace json_string
}  // namespace tavin
