#include "base/text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tavin {
namespace {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when it is not one.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return 1;
  const std::size_t left = s.size() - pos;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return left >= 2 && (byte(pos + 1) & 0xC0) == 0x80 ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char b1 = byte(pos + 1);
    if ((b1 & 0xC0) != 0x80 || (byte(pos + 2) & 0xC0) != 0x80) return 0;
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char b1 = byte(pos + 1);
    if ((b1 & 0xC0) != 0x80 || (byte(pos + 2) & 0xC0) != 0x80 ||
        (byte(pos + 3) & 0xC0) != 0x80)
      return 0;
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0; // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// UTF-8 as a shift-based automaton: a state is a bit offset into a byte's
// table word, and the word holds the next state for every state at that
// state's offset, so one step is a table load and a shift, with no branch
// on the byte. The error state is 0 and sticky; unlisted moves lead to it.
namespace utf8_dfa {

enum State : unsigned {
  kError = 0,
  kAccept = 6,
  kTail1 = 12,   // one continuation byte to go
  kTail2 = 18,
  kTail3 = 24,
  kAfterE0 = 30,  // A0..BF next (no overlong forms)
  kAfterED = 36,  // 80..9F next (no surrogates)
  kAfterF0 = 42,  // 90..BF next (no overlong forms)
  kAfterF4 = 48,  // 80..8F next (nothing beyond U+10FFFF)
};

constexpr unsigned next_state(unsigned state, unsigned b) {
  const bool cont = b >= 0x80 && b <= 0xBF;
  switch (state) {
    case kAccept:
      if (b < 0x80) return kAccept;
      if (b >= 0xC2 && b <= 0xDF) return kTail1;
      if (b == 0xE0) return kAfterE0;
      if (b == 0xED) return kAfterED;
      if (b >= 0xE1 && b <= 0xEF) return kTail2;
      if (b == 0xF0) return kAfterF0;
      if (b >= 0xF1 && b <= 0xF3) return kTail3;
      if (b == 0xF4) return kAfterF4;
      return kError;
    case kTail1: return cont ? kAccept : kError;
    case kTail2: return cont ? kTail1 : kError;
    case kTail3: return cont ? kTail2 : kError;
    case kAfterE0: return b >= 0xA0 && b <= 0xBF ? kTail1 : kError;
    case kAfterED: return b >= 0x80 && b <= 0x9F ? kTail1 : kError;
    case kAfterF0: return b >= 0x90 && b <= 0xBF ? kTail2 : kError;
    case kAfterF4: return b >= 0x80 && b <= 0x8F ? kTail2 : kError;
    default: return kError;
  }
}

constexpr std::array<std::uint64_t, 256> make_table() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned state = kAccept; state <= kAfterF4; state += 6) {
      table[b] |= static_cast<std::uint64_t>(next_state(state, b)) << state;
    }
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> kTable = make_table();

// The state lives in the low six bits; the bits above are left as the
// shift leaves them, since masking the shift count is free where shifts
// take the count modulo 64, which keeps one step to one instruction.
inline std::uint64_t step(std::uint64_t state, char byte) {
  return kTable[static_cast<unsigned char>(byte)] >> (state & 63);
}
inline unsigned state_of(std::uint64_t state) { return static_cast<unsigned>(state & 63); }

}  // namespace utf8_dfa

}  // namespace

std::size_t first_invalid_utf8(std::string_view bytes) {
  // ASCII runs are skipped a block at a time, the first non-ASCII byte of a
  // word found from its bit position. From there the automaton runs a word
  // at a time until the text turns back to ASCII at a character boundary.
  // It only tells that a fault lies ahead of the last boundary it passed;
  // the sequence-by-sequence check from there names the byte.
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto load = [](const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
  };
  const auto first_high = [](std::uint64_t highs) {
    if constexpr (std::endian::native == std::endian::little) {
      return static_cast<std::size_t>(std::countr_zero(highs)) / 8;
    } else {
      return static_cast<std::size_t>(std::countl_zero(highs)) / 8;
    }
  };
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const auto fault_from = [&](const char* boundary) {
    std::size_t pos = static_cast<std::size_t>(boundary - begin);
    for (std::size_t length; pos < bytes.size(); pos += length) {
      length = valid_sequence_length(bytes, pos);
      if (length == 0) return pos;
    }
    return std::string_view::npos;
  };

  const char* p = begin;
  for (;;) {
    while (end - p >= 32 && ((load(p) | load(p + 8) | load(p + 16) | load(p + 24)) & kHighs) == 0) p += 32;
    for (;;) {
      if (end - p >= 8) {
        const std::uint64_t highs = load(p) & kHighs;
        if (highs == 0) {
          p += 8;
          continue;
        }
        p += first_high(highs);
        break;
      }
      while (p != end && static_cast<unsigned char>(*p) < 0x80) ++p;
      if (p == end) return std::string_view::npos;
      break;
    }

    const char* boundary = p;
    std::uint64_t state = utf8_dfa::kAccept;
    for (;;) {
      if (end - p < 8) {
        for (; p != end; ++p) state = utf8_dfa::step(state, *p);
        return utf8_dfa::state_of(state) == utf8_dfa::kAccept ? std::string_view::npos : fault_from(boundary);
      }
      for (int i = 0; i < 8; ++i) state = utf8_dfa::step(state, p[i]);
      p += 8;
      if (utf8_dfa::state_of(state) == utf8_dfa::kError) return fault_from(boundary);
      if (utf8_dfa::state_of(state) == utf8_dfa::kAccept) {
        boundary = p;
        if (end - p >= 8 && (load(p) & kHighs) == 0) break;
      }
    }
  }
}

bool is_valid_utf8(std::string_view bytes) {
  return first_invalid_utf8(bytes) == std::string_view::npos;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t len = valid_sequence_length(bytes, pos);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
      // A truncated sequence counts as one replacement: skip its continuation bytes.
      while (pos < bytes.size() && (static_cast<unsigned char>(bytes[pos]) & 0xC0) == 0x80 &&
             valid_sequence_length(bytes, pos) == 0)
        ++pos;
      continue;
    }
    out.append(bytes.substr(pos, len));
    pos += len;
  }
  return out;
}

char32_t decode_utf8(std::string_view s, std::size_t pos, std::size_t& length) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  const char32_t b0 = b(pos);
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  // Malformed bytes read as one replacement character each, never past the end.
  if (valid_sequence_length(s, pos) == 0) {
    length = 1;
    return 0xFFFD;
  }
  if (b0 < 0xE0) {
    length = 2;
    return ((b0 & 0x1F) << 6) | (b(pos + 1) & 0x3F);
  }
  if (b0 < 0xF0) {
    length = 3;
    return ((b0 & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
  }
  length = 4;
  return ((b0 & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) | ((b(pos + 2) & 0x3F) << 6) |
         (b(pos + 3) & 0x3F);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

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
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
         text.size() - start < 4)
    --start;
  std::size_t len = 0;
  const char32_t cp = decode_utf8(text, start, len);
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

bool is_blank(std::string_view text) { return trim_unicode_start(text).empty(); }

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
