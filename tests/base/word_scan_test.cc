/*
 * Checks the word-at-a-time byte matchers against a plain byte loop. For each matcher, random
 * eight-byte words are loaded with load8 and the lane mask is taken. A word with no accepted byte
 * must give a zero mask; otherwise first_lane of the mask must be the index of the first byte the
 * reference predicate accepts.
 */
#include "base/word_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace tavin::word_scan {
namespace {

// Each lane test against a byte-by-byte reference, on words made of bytes
// around the tested values, where borrows across lanes are likeliest: the
// first lane must be the first matching byte, and no match means no lane.
TEST(WordScan, FirstLaneIsTheFirstMatchingByte) {
  // Pairs a lane function with the byte predicate it must agree with; name labels each failure
  // through SCOPED_TRACE.
  struct Probe {
    const char* name;
    std::function<std::uint64_t(std::uint64_t)> lanes;
    std::function<bool(unsigned char)> matches;
  };
  const Probe probes[] = {
      {"equal 0x22", [](std::uint64_t w) { return lanes_equal(w, '"'); }, [](unsigned char c) { return c == '"'; }},
      {"equal 0x00", [](std::uint64_t w) { return lanes_equal(w, 0); }, [](unsigned char c) { return c == 0; }},
      {"equal 0xFF", [](std::uint64_t w) { return lanes_equal(w, 0xFF); }, [](unsigned char c) { return c == 0xFF; }},
      {"below 0x20", [](std::uint64_t w) { return lanes_below(w, 0x20); }, [](unsigned char c) { return c < 0x20; }},
      {"below 0x80", [](std::uint64_t w) { return lanes_below(w, 0x80); }, [](unsigned char c) { return c < 0x80; }},
      {"high", [](std::uint64_t w) { return lanes_high(w); }, [](unsigned char c) { return c >= 0x80; }},
  };
  // The bytes sit on both sides of each tested boundary (0x1F and 0x20, 0x7F and 0x80, 0xFF and
  // 0x00, the quote's neighbours), so words mix matching and non-matching lanes.
  const unsigned char alphabet[] = {0x00, 0x01, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x5C, 0x7F,
                                    0x80, 0x81, 0xA2, 0xDF, 0xE0, 0xFE, 0xFF, 'a'};
  // A fixed seed draws the same words on every run, so a failure repeats.
  std::mt19937 rng(11);
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    for (int i = 0; i < 50000; ++i) {
      char bytes[8];
      for (char& b : bytes) b = static_cast<char>(alphabet[rng() % sizeof alphabet]);
      int expected = -1;
      // The loop stops at the first accepted byte: for the quote probe, the word a"a"aaaa gives
      // lane 1.
      for (int k = 0; k < 8 && expected < 0; ++k) {
        if (probe.matches(static_cast<unsigned char>(bytes[k]))) expected = k;
      }
      const std::uint64_t mask = probe.lanes(load8(bytes));
      if (expected < 0) {
        ASSERT_EQ(mask, 0u) << testing::PrintToString(std::string(bytes, 8));
      } else {
        ASSERT_NE(mask, 0u) << testing::PrintToString(std::string(bytes, 8));
        ASSERT_EQ(first_lane(mask), static_cast<unsigned>(expected)) << testing::PrintToString(std::string(bytes, 8));
      }
    }
  }
}

}  // namespace
}  // namespace tavin::word_scan
