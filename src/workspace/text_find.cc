#include "workspace/text_find.h"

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
  return find_text_plain(text, i, needle);
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

std::size_t find_text_plain(std::string_view text, std::size_t from, std::string_view needle) {
  if (from > text.size() || needle.size() > text.size() - from) return npos;
  const void* at = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : npos;
}

std::size_t find_text(std::string_view text, std::size_t from, std::string_view needle) {
  if (from > text.size() || needle.size() > text.size() - from) return npos;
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
