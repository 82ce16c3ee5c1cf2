#include "base/utf8.h"

#include <array>
#include <cstdint>

#include "base/word_scan.h"

namespace tavin {
namespace {

// UTF-8 as a shift-based automaton: a state is a bit offset into a byte's
// table word, and the word holds the next state for every state at that
// state's offset, so one step is a table load and a shift, with no branch
// on the byte. The error state is 0 and sticky; unlisted moves lead to it.
// The moves are derived from utf8_lead, the one statement of the rule.
namespace utf8_dfa {

// A state inside a sequence: the range the next byte must fall in and how
// many continuation bytes follow it.
struct Expect {
  unsigned char low;
  unsigned char high;
  unsigned char more;
};

constexpr unsigned kError = 0;
constexpr unsigned kAccept = 6;
constexpr unsigned kStride = 6;
// The states after kAccept, in this order at offsets 12, 18 ... 48.
constexpr std::array<Expect, 7> kExpect = {{
    {0x80, 0xBF, 0},  // one continuation byte to go
    {0x80, 0xBF, 1},
    {0x80, 0xBF, 2},
    {0xA0, 0xBF, 1},  // after E0
    {0x80, 0x9F, 1},  // after ED
    {0x90, 0xBF, 2},  // after F0
    {0x80, 0x8F, 2},  // after F4
}};
constexpr unsigned kLastState = kAccept + kStride * kExpect.size();

constexpr unsigned state_for(unsigned char low, unsigned char high, unsigned char more) {
  for (std::size_t i = 0; i < kExpect.size(); ++i) {
    if (kExpect[i].low == low && kExpect[i].high == high && kExpect[i].more == more) {
      return kAccept + kStride * static_cast<unsigned>(i + 1);
    }
  }
  return kError;
}

constexpr unsigned next_state(unsigned state, unsigned char b) {
  if (state == kAccept) {
    const Utf8Lead lead = utf8_lead(b);
    if (!lead.valid) return kError;
    if (lead.tail == 0) return kAccept;
    return state_for(lead.second_low, lead.second_high, static_cast<unsigned char>(lead.tail - 1));
  }
  const Expect& e = kExpect[(state - kAccept) / kStride - 1];
  if (b < e.low || b > e.high) return kError;
  return e.more == 0 ? kAccept : state_for(0x80, 0xBF, static_cast<unsigned char>(e.more - 1));
}

constexpr std::array<std::uint64_t, 256> make_table() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned state = kAccept; state <= kLastState; state += kStride) {
      table[b] |= static_cast<std::uint64_t>(next_state(state, static_cast<unsigned char>(b))) << state;
    }
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> kTable = make_table();
static_assert(kLastState + kStride <= 64, "every state's move fits in one table word");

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
  // word found from its lane. From there the automaton runs a word at a
  // time until the text turns back to ASCII at a character boundary. It
  // only tells that a fault lies ahead of the last boundary it passed; the
  // sequence-by-sequence check from there names the byte.
  using word_scan::lanes_high;
  using word_scan::load8;
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const auto fault_from = [&](const char* boundary) {
    for (const char* q = boundary; q != end;) {
      const std::size_t length = utf8_sequence_length(q, end);
      if (length == 0) return static_cast<std::size_t>(q - begin);
      q += length;
    }
    return std::string_view::npos;
  };

  const char* p = begin;
  for (;;) {
    while (end - p >= 32 && lanes_high(load8(p) | load8(p + 8) | load8(p + 16) | load8(p + 24)) == 0) p += 32;
    for (;;) {
      if (end - p >= 8) {
        const std::uint64_t highs = lanes_high(load8(p));
        if (highs == 0) {
          p += 8;
          continue;
        }
        p += word_scan::first_lane(highs);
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
        if (end - p >= 8 && lanes_high(load8(p)) == 0) break;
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
    const std::size_t len = utf8_sequence_length(bytes, pos);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
      // A truncated sequence counts as one replacement: skip its continuation bytes.
      while (pos < bytes.size() && (static_cast<unsigned char>(bytes[pos]) & 0xC0) == 0x80 &&
             utf8_sequence_length(bytes, pos) == 0)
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
  if (utf8_sequence_length(s, pos) == 0) {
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

}  // namespace tavin
