/*
 * Finds a needle in a text and, for rows stored back to back in one text, the rows in which a
 * match begins. find_text sends a one-byte needle to memchr, a longer one to an AVX2 scan when the
 * processor reports AVX2 at start-up, and otherwise to memmem. The AVX2 scans leave their last
 * bytes, too few for a whole 32-byte load, to find_text_plain. find_rows walks the text once, maps
 * each match offset to its row with row_at, and resumes at the next row's start after a hit, so
 * that each row is reported at most once.
 */
#include "workspace/text_find.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVIN_HAVE_X86 1
#endif

namespace tavin {
namespace {

constexpr std::size_t npos = std::string_view::npos;

#ifdef TAVIN_HAVE_X86
// Reached only from find_text, so the needle has at least two bytes and fits after `from`. Mask
// bit k is set where both the first and the last byte match at i + k, and memcmp then checks the
// bytes between them. For a two-byte needle the two compares already cover it all.
__attribute__((target("avx2"))) std::size_t find_avx2(std::string_view text, std::size_t from,
                                                          std::string_view needle) {
  const std::size_t n = needle.size();
  const char* const s = text.data();
  const std::size_t size = text.size();
  const __m256i first = _mm256_set1_epi8(needle[0]);
  const __m256i last = _mm256_set1_epi8(needle[n - 1]);
  std::size_t i = from;
  // Each step reads 32 bytes from i and from i + n - 1, both inside the text.
  for (; i + n - 1 + 32 <= size; i += 32) {
    const __m256i at_first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i at_last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + n - 1));
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(first, at_first), _mm256_cmpeq_epi8(last, at_last))));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (n <= 2 || std::memcmp(s + at + 1, needle.data() + 1, n - 2) == 0) return at;
      mask &= mask - 1;
    }
  }
  // The bytes left from i are too few for another full block; the plain search covers them.
  return find_text_plain(text, i, needle);
}

// Asked once, at static initialisation; each search then branches on this flag.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

// The row a match at `at` begins in, from row `r` on.
std::size_t row_at(std::span<const std::uint32_t> starts, std::size_t r, std::size_t at) {
  // Matches are mostly close together: a few steps, then a binary search.
  for (int step = 0; step < 8; ++step) {
    // Row r holds `at` when the next row starts past it. With starts {0, 5, 9, 20}, r = 0 and at =
    // 7: starts[1] = 5 is not past 7, so r becomes 1; starts[2] = 9 is past it, which gives row 1.
    if (starts[r + 1] > at) return r;
    ++r;
  }
  // upper_bound finds the first start past `at`, and the row is the one before it.
  return static_cast<std::size_t>(std::upper_bound(starts.begin() + static_cast<std::ptrdiff_t>(r) + 1, starts.end(),
                                                   static_cast<std::uint32_t>(at)) -
                                  starts.begin()) -
         1;
}

#ifdef TAVIN_HAVE_X86
// One pass over the text 32 bytes at a time; a match sends the scan on to
// the next row's start.
__attribute__((target("avx2"))) void find_rows_avx2(std::string_view text, std::span<const std::uint32_t> starts,
                                                    std::string_view needle, std::uint32_t base,
                                                    std::vector<std::uint32_t>& out) {
  const std::size_t n = needle.size();
  const char* const s = text.data();
  // Bytes past the last row's end belong to no row, so the scan stops there.
  const std::size_t size = std::min<std::size_t>(text.size(), starts.back());
  const std::size_t rows = starts.size() - 1;
  const __m256i first = _mm256_set1_epi8(needle[0]);
  const __m256i last = _mm256_set1_epi8(needle[n - 1]);
  std::size_t r = 0;
  std::size_t i = starts[0];
  while (i + n - 1 + 32 <= size) {
    const __m256i at_first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i at_last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + n - 1));
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(first, at_first), _mm256_cmpeq_epi8(last, at_last))));
    std::size_t next = i + 32;
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      // The bit is cleared before the check, so a candidate that fails leaves the later candidates
      // for the next turn of the loop.
      mask &= mask - 1;
      if (n > 2 && std::memcmp(s + at + 1, needle.data() + 1, n - 2) != 0) continue;
      r = row_at(starts, r, at);
      out.push_back(base + static_cast<std::uint32_t>(r));
      // A hit in the last row ends the search, since no later row is left to report.
      if (r + 1 >= rows) return;
      const std::size_t row_end = starts[r + 1];
      // When the next row starts past this block, the scan jumps there and drops the rest of the
      // mask.
      if (row_end >= i + 32) {
        next = row_end;
        break;
      }
      // Otherwise the next row starts inside this block. The bits before it belong to the row just
      // reported and are cleared: with i = 64 and row_end = 70, bits 0 to 5 go. r moves to that
      // next row.
      mask &= ~((std::uint32_t{1} << (row_end - i)) - 1);
      ++r;
    }
    i = next;
  }
  if (r < rows && i < size) {
    // The last bytes: rows from the one holding `i` on.
    while (r + 1 < rows && starts[r + 1] <= i) ++r;
    std::size_t from = i;
    // Cutting the text at the last row's end keeps every match inside some row.
    for (std::size_t at; (at = find_text_plain(text.substr(0, size), from, needle)) != std::string_view::npos;) {
      r = row_at(starts, r, at);
      out.push_back(base + static_cast<std::uint32_t>(r));
      if (r + 1 >= rows) return;
      from = starts[r + 1];
      ++r;
    }
  }
}
#endif

}  // namespace

void find_rows_plain(std::string_view text, std::span<const std::uint32_t> starts, std::string_view needle,
                     std::uint32_t base, std::vector<std::uint32_t>& out) {
  const std::size_t rows = starts.size() - 1;
  const std::string_view all = text.substr(0, std::min<std::size_t>(text.size(), starts.back()));
  std::size_t r = 0;
  // As in the vector scan, each hit resumes the search at the next row's start, which skips the
  // rest of the row just reported.
  for (std::size_t at = find_text(all, starts[0], needle); at != std::string_view::npos;) {
    r = row_at(starts, r, at);
    out.push_back(base + static_cast<std::uint32_t>(r));
    if (r + 1 >= rows) return;
    at = find_text(all, starts[r + 1], needle);
    ++r;
  }
}

void find_rows(std::string_view text, std::span<const std::uint32_t> starts, std::string_view needle,
               std::uint32_t base, std::vector<std::uint32_t>& out) {
  // Fewer than two starts describe no row, and starts.back() below needs at least one entry.
  if (starts.size() < 2) return;
#ifdef TAVIN_HAVE_X86
  if (kHaveAvx2) return find_rows_avx2(text, starts, needle, base, out);
#endif
  find_rows_plain(text, starts, needle, base, out);
}

std::size_t find_text_plain(std::string_view text, std::size_t from, std::string_view needle) {
  // The fit test subtracts rather than adds, so from + needle size cannot overflow; a needle that
  // cannot fit after `from` gives npos.
  if (from > text.size() || needle.size() > text.size() - from) return npos;
  const void* at = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : npos;
}

std::size_t find_text(std::string_view text, std::size_t from, std::string_view needle) {
  if (from > text.size() || needle.size() > text.size() - from) return npos;
  // One-byte needles go to memchr, so find_avx2 only ever sees needles of two or more bytes.
  if (needle.size() == 1) {
    const void* at = std::memchr(text.data() + from, needle[0], text.size() - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : npos;
  }
#ifdef TAVIN_HAVE_X86
  if (kHaveAvx2) return find_avx2(text, from, needle);
#endif
  return find_text_plain(text, from, needle);
}

}  // namespace tavin
