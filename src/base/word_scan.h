// Scanning bytes eight at a time: a word is loaded and all its bytes are
// tested at once. Each test leaves the high bit set in the lanes of the
// bytes that match; lanes above the first true match may be set by a
// borrow, so only the lowest set lane is ever used (first_lane).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tavin::word_scan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// Lanes whose byte is at or above 0x80 (exact in every lane).
inline std::uint64_t lanes_high(std::uint64_t w) { return w & kHighs; }

// Lanes whose byte equals `c`.
inline std::uint64_t lanes_equal(std::uint64_t w, unsigned char c) {
  const std::uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}

// Lanes whose byte is below `limit`, for a limit of at most 0x80.
inline std::uint64_t lanes_below(std::uint64_t w, unsigned char limit) {
  return (w - kOnes * limit) & ~w & kHighs;
}

// Index, in memory order, of the lowest matching lane of a nonzero mask.
inline unsigned first_lane(std::uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>(std::countr_zero(mask)) / 8;
  } else {
    return static_cast<unsigned>(std::countl_zero(mask)) / 8;
  }
}

}  // namespace tavin::word_scan
