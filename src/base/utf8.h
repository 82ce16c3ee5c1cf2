// The UTF-8 sequence rule (RFC 3629) and the checks built on it: every
// reader of UTF-8 bytes in the system asks this rule, so that all of them
// agree on what is well formed.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavin {

// What a lead byte asks of the bytes after it: how many continuation bytes
// follow, and the range of the first of them, which is narrower after E0
// (no overlong forms), ED (no surrogates), F0 (no overlong forms) and F4
// (nothing beyond U+10FFFF); the others take 80..BF. An ASCII byte asks
// for none; 80..C1 and F5..FF cannot lead a sequence.
struct Utf8Lead {
  bool valid = false;
  unsigned char tail = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};

constexpr Utf8Lead utf8_lead(unsigned char b0) {
  if (b0 < 0x80) return {true, 0};
  if (b0 < 0xC2) return {};
  if (b0 < 0xE0) return {true, 1};
  if (b0 < 0xF0) {
    return {true, 2, static_cast<unsigned char>(b0 == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(b0 == 0xED ? 0x9F : 0xBF)};
  }
  if (b0 < 0xF5) {
    return {true, 3, static_cast<unsigned char>(b0 == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(b0 == 0xF4 ? 0x8F : 0xBF)};
  }
  return {};
}

namespace utf8_detail {
constexpr std::array<Utf8Lead, 256> make_leads() {
  std::array<Utf8Lead, 256> leads{};
  for (unsigned b = 0; b < 256; ++b) leads[b] = utf8_lead(static_cast<unsigned char>(b));
  return leads;
}
inline constexpr std::array<Utf8Lead, 256> kLeads = make_leads();
}  // namespace utf8_detail

// How the bytes from `p` (before `end`) read as one sequence: `length`
// bytes fit the rule, the lead included (at least one); `complete` when
// they are one well-formed character; `cut` when the text ended before
// the sequence did.
struct Utf8Sequence {
  std::size_t length = 1;
  bool complete = false;
  bool cut = false;
};

inline Utf8Sequence read_utf8_sequence(const char* p, const char* end) {
  const Utf8Lead lead = utf8_detail::kLeads[static_cast<unsigned char>(*p)];
  Utf8Sequence seq;
  if (!lead.valid) return seq;
  const std::size_t left = static_cast<std::size_t>(end - p);
  for (std::size_t k = 1; k <= lead.tail; ++k) {
    if (k >= left) {
      seq.cut = true;
      return seq;
    }
    const auto b = static_cast<unsigned char>(p[k]);
    const bool fits = k == 1 ? b >= lead.second_low && b <= lead.second_high : (b & 0xC0) == 0x80;
    if (!fits) return seq;
    ++seq.length;
  }
  seq.complete = true;
  return seq;
}

// Length of the well-formed sequence at `p`, or 0 when it is not one.
inline std::size_t utf8_sequence_length(const char* p, const char* end) {
  const Utf8Sequence seq = read_utf8_sequence(p, end);
  return seq.complete ? seq.length : 0;
}

inline std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  return utf8_sequence_length(text.data() + pos, text.data() + text.size());
}

// True when `bytes` is well-formed UTF-8.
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

}  // namespace tavin
