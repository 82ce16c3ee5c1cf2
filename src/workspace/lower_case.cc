#include "workspace/lower_case.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/utf8.h"

namespace tavin {
namespace {

struct LowerEntry {
  char32_t from;
  char32_t to[3];  // padded with 0
};

struct CodeRange {
  char32_t first, last;
};

constexpr LowerEntry kLowerTable[] = {
#define TAVIN_LOWER_CASE_MAPPINGS
#include "workspace/lower_case_data.inc"
#undef TAVIN_LOWER_CASE_MAPPINGS
};

constexpr CodeRange kCased[] = {
#define TAVIN_LOWER_CASE_CASED
#include "workspace/lower_case_data.inc"
#undef TAVIN_LOWER_CASE_CASED
};

constexpr CodeRange kIgnorable[] = {
#define TAVIN_LOWER_CASE_IGNORABLE
#include "workspace/lower_case_data.inc"
#undef TAVIN_LOWER_CASE_IGNORABLE
};

template <typename T, std::size_t N, typename Key>
constexpr bool sorted_by(const T (&table)[N], Key key) {
  for (std::size_t i = 1; i < N; ++i) {
    if (key(table[i - 1]) >= key(table[i])) return false;
  }
  return true;
}
static_assert(sorted_by(kLowerTable, [](const LowerEntry& e) { return e.from; }),
              "the lower-case table must be sorted for the binary search");
static_assert(sorted_by(kCased, [](const CodeRange& r) { return r.first; }), "sorted ranges");
static_assert(sorted_by(kIgnorable, [](const CodeRange& r) { return r.first; }), "sorted ranges");

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t cp) {
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                    [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

// How a code point takes part in deciding a sigma's form: passed over
// (case-ignorable, which wins over cased as it does in the page's engine),
// a cased letter, or neither.
enum class SigmaContext { kIgnorable, kCased, kOther };

SigmaContext sigma_context(char32_t cp) {
  if (in_ranges(kIgnorable, cp)) return SigmaContext::kIgnorable;
  if (in_ranges(kCased, cp)) return SigmaContext::kCased;
  return SigmaContext::kOther;
}

// The code point whose sequence begins at `p`, or nothing for a malformed
// byte (length 1).
struct Decoded {
  char32_t cp = 0;
  std::size_t length = 1;
  bool valid = false;
};

Decoded decode_at(const char* p, const char* end) {
  const std::size_t length = utf8_sequence_length(p, end);
  if (length == 0) return {};
  const auto b0 = static_cast<unsigned char>(p[0]);
  char32_t cp = 0;
  switch (length) {
    case 1: cp = b0; break;
    case 2: cp = b0 & 0x1F; break;
    case 3: cp = b0 & 0x0F; break;
    default: cp = b0 & 0x07; break;
  }
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(p[k]) & 0x3F);
  return {cp, length, true};
}

// Whether the capital sigma at text[at, at + length) ends a word: a cased
// letter before it and none after it, case-ignorable characters passed
// over on both sides. Malformed bytes count as neither.
bool ends_word(std::string_view text, std::size_t at, std::size_t length) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  bool cased_before = false;
  for (std::size_t pos = at; pos > 0;) {
    // Back to the start of the sequence before `pos`.
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(begin[start]) & 0xC0) == 0x80) --start;
    Decoded d = decode_at(begin + start, end);
    if (!d.valid || start + d.length != pos) {
      // Not one well-formed sequence ending at `pos`: a malformed byte.
      break;
    }
    const SigmaContext c = sigma_context(d.cp);
    if (c == SigmaContext::kIgnorable) {
      pos = start;
      continue;
    }
    cased_before = c == SigmaContext::kCased;
    break;
  }
  if (!cased_before) return false;
  for (const char* p = begin + at + length; p < end;) {
    const Decoded d = decode_at(p, end);
    if (!d.valid) return true;
    const SigmaContext c = sigma_context(d.cp);
    if (c == SigmaContext::kIgnorable) {
      p += d.length;
      continue;
    }
    return c != SigmaContext::kCased;
  }
  return true;
}

}  // namespace

int unicode_lower(char32_t cp, char32_t out[3]) {
  if (cp < 0x80) {
    out[0] = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return 1;
  }
  const auto* end = std::end(kLowerTable);
  const auto* it = std::lower_bound(std::begin(kLowerTable), end, cp,
                                    [](const LowerEntry& e, char32_t c) { return e.from < c; });
  if (it == end || it->from != cp) {
    out[0] = cp;
    return 1;
  }
  int n = 0;
  for (char32_t to : it->to) {
    if (to == 0) break;
    out[n++] = to;
  }
  return n;
}

void append_lower_case(std::string_view text, std::string& out) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  while (p < end) {
    // ASCII runs, the common case, eight bytes at a time without a lookup.
    const char* run = p;
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (p != run) {
      const std::size_t at = out.size();
      out.append(run, p);
      char* q = out.data() + at;
      char* const stop = out.data() + out.size();
      constexpr std::uint64_t kOnes = 0x0101010101010101u;
      for (; stop - q >= 8; q += 8) {
        std::uint64_t word;
        std::memcpy(&word, q, 8);
        // Every byte is below 0x80, so no sum carries into the next byte:
        // the top bit says "at least 'A'" and "above 'Z'".
        const std::uint64_t from_a = word + (0x80 - 'A') * kOnes;
        const std::uint64_t past_z = word + (0x7F - 'Z') * kOnes;
        word |= ((from_a ^ past_z) & (0x80 * kOnes)) >> 2;
        std::memcpy(q, &word, 8);
      }
      for (; q != stop; ++q) {
        if (*q >= 'A' && *q <= 'Z') *q = static_cast<char>(*q + 32);
      }
      if (p == end) break;
    }
    const Decoded d = decode_at(p, end);
    if (!d.valid) {
      out.push_back(*p++);
      continue;
    }
    if (d.cp == kCapitalSigma) {
      append_utf8(out, ends_word(text, static_cast<std::size_t>(p - begin), d.length) ? kFinalSigma : 0x03C3);
    } else {
      char32_t lower[3];
      const int n = unicode_lower(d.cp, lower);
      if (n == 1 && lower[0] == d.cp) {
        out.append(p, d.length);
      } else {
        for (int i = 0; i < n; ++i) append_utf8(out, lower[i]);
      }
    }
    p += d.length;
  }
}

std::string to_lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lower_case(text, out);
  return out;
}

}  // namespace tavin
