#include "import/unicode_upper.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/text.h"

namespace tavin {
namespace {

struct UpperEntry {
  char32_t from;
  char32_t to[3];  // padded with 0
};

constexpr UpperEntry kUpperTable[] = {
#include "import/unicode_upper_data.inc"
};

constexpr bool table_is_sorted() {
  for (std::size_t i = 1; i < std::size(kUpperTable); ++i) {
    if (kUpperTable[i - 1].from >= kUpperTable[i].from) return false;
  }
  return true;
}
static_assert(table_is_sorted(), "the upper-case table must be sorted for the binary search");

char32_t ascii_upper_cp(unsigned char b) {
  return (b >= 'a' && b <= 'z') ? static_cast<char32_t>(b - 32) : static_cast<char32_t>(b);
}

// Walks the upper-case form of a UTF-8 text one code point at a time.
class UpperStream {
 public:
  explicit UpperStream(std::string_view text) : text_(text) {}

  bool next(char32_t& cp) {
    if (pending_pos_ < pending_len_) {
      cp = pending_[pending_pos_++];
      return true;
    }
    if (pos_ >= text_.size()) return false;
    const auto b = static_cast<unsigned char>(text_[pos_]);
    if (b < 0x80) {
      ++pos_;
      cp = ascii_upper_cp(b);
      return true;
    }
    std::size_t len = 0;
    const char32_t c = decode_utf8(text_, pos_, len);
    pos_ += len;
    pending_len_ = unicode_upper(c, pending_);
    pending_pos_ = 1;
    cp = pending_[0];
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char32_t pending_[3] = {};
  int pending_len_ = 0;
  int pending_pos_ = 0;
};

// The code points of a short needle, decoded once per call without
// touching the heap; longer needles spill into a string.
class CodePoints {
 public:
  explicit CodePoints(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t len = 0;
      const char32_t cp = decode_utf8(text, pos, len);
      pos += len;
      if (size_ < inline_.size()) {
        inline_[size_] = cp;
      } else {
        if (spill_.empty()) spill_.assign(inline_.begin(), inline_.end());
        spill_.push_back(cp);
      }
      ++size_;
    }
  }
  std::size_t size() const { return size_; }
  char32_t operator[](std::size_t i) const { return spill_.empty() ? inline_[i] : spill_[i]; }

 private:
  std::array<char32_t, 64> inline_{};
  std::u32string spill_;
  std::size_t size_ = 0;
};

// Stands for an upper case longer than one code point; no text holds it.
constexpr char32_t kNoSingleUpper = 0xFFFFFFFF;

// The single code point that `cp` upper-cases to, or kNoSingleUpper.
char32_t single_upper(char32_t cp) {
  char32_t out[3];
  return unicode_upper(cp, out) == 1 ? out[0] : kNoSingleUpper;
}

}  // namespace

int unicode_upper(char32_t cp, char32_t out[3]) {
  if (cp < 0x80) {
    out[0] = ascii_upper_cp(static_cast<unsigned char>(cp));
    return 1;
  }
  const auto* end = std::end(kUpperTable);
  const auto* it = std::lower_bound(std::begin(kUpperTable), end, cp,
                                    [](const UpperEntry& e, char32_t c) { return e.from < c; });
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

std::string unicode_to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  UpperStream stream(text);
  char32_t cp = 0;
  while (stream.next(cp)) append_utf8(out, cp);
  return out;
}

bool upper_starts_with(std::string_view text, std::string_view prefix) {
  // All-ASCII stretches compare byte against byte; the first non-ASCII byte
  // on either side hands the rest to the general walk.
  std::size_t i = 0;
  while (i < prefix.size() && i < text.size()) {
    const auto t = static_cast<unsigned char>(text[i]);
    const auto p = static_cast<unsigned char>(prefix[i]);
    if (t >= 0x80 || p >= 0x80) break;
    if (ascii_upper_cp(t) != p) return false;
    ++i;
  }
  if (i == prefix.size()) return true;
  if (i == text.size()) return false;

  UpperStream stream(text.substr(i));
  std::size_t pos = i;
  while (pos < prefix.size()) {
    std::size_t len = 0;
    const char32_t want = decode_utf8(prefix, pos, len);
    pos += len;
    char32_t got = 0;
    if (!stream.next(got) || got != want) return false;
  }
  return true;
}

bool upper_contains(std::string_view text, std::string_view needle) {
  const CodePoints pattern(needle);
  const std::size_t m = pattern.size();
  if (m == 0) return true;
  if (m > 64) return unicode_to_upper(text).find(needle) != std::string::npos;

  // Shift-and: bit j of `state` says the last j+1 code points of the
  // upper-cased text spell the first j+1 of the needle. It runs over the
  // expansion stream, so matches may start or end inside one expansion.
  std::array<std::uint64_t, 128> ascii_masks{};
  for (std::size_t j = 0; j < m; ++j) {
    if (pattern[j] < 128) ascii_masks[pattern[j]] |= std::uint64_t{1} << j;
  }
  const std::uint64_t found = std::uint64_t{1} << (m - 1);
  std::uint64_t state = 0;
  UpperStream stream(text);
  char32_t cp = 0;
  while (stream.next(cp)) {
    std::uint64_t mask = 0;
    if (cp < 128) {
      mask = ascii_masks[cp];
    } else {
      for (std::size_t j = 0; j < m; ++j) {
        if (pattern[j] == cp) mask |= std::uint64_t{1} << j;
      }
    }
    state = ((state << 1) | 1) & mask;
    if (state & found) return true;
  }
  return false;
}

std::optional<KeywordSpan> find_upper_keyword(std::string_view text, std::string_view keyword) {
  const CodePoints pattern(keyword);
  const std::size_t m = pattern.size();
  if (m == 0) return KeywordSpan{0, 0};

  const auto read = [&](std::size_t pos, std::size_t& len) -> char32_t {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      len = 1;
      return ascii_upper_cp(b);
    }
    return single_upper(decode_utf8(text, pos, len));
  };

  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t first_len = 0;
    if (read(start, first_len) == pattern[0]) {
      std::size_t pos = start + first_len;
      std::size_t j = 1;
      for (; j < m; ++j) {
        // Fewer characters left than the keyword needs: no later place can
        // hold it either.
        if (pos >= text.size()) return std::nullopt;
        std::size_t len = 0;
        if (read(pos, len) != pattern[j]) break;
        pos += len;
      }
      if (j == m) return KeywordSpan{start, pos};
    }
    start += first_len;
  }
  return std::nullopt;
}

}  // namespace tavin
