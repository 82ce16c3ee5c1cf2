#include "workspace/text_find.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tavin {
namespace {

// Rows in which a match begins, by looking at every position.
std::vector<std::uint32_t> rows_by_every_position(const std::string& text, const std::vector<std::uint32_t>& starts,
                                                  const std::string& needle, std::uint32_t base) {
  std::vector<std::uint32_t> rows;
  for (std::size_t r = 0; r + 1 < starts.size(); ++r) {
    for (std::size_t at = starts[r]; at < starts[r + 1]; ++at) {
      if (text.compare(at, needle.size(), needle) == 0 && at + needle.size() <= starts.back()) {
        rows.push_back(base + static_cast<std::uint32_t>(r));
        break;
      }
    }
  }
  return rows;
}

// Texts of a small alphabet, so that needles match often, near and across
// the ends of rows and of the text, and in the last bytes, which the vector
// scan leaves to the byte-wise one.
TEST(TextFind, RowsAndPositionsAsEveryPositionSays) {
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint32_t> starts{static_cast<std::uint32_t>(random() % 3)};
    std::string text(starts[0], 'x');
    for (std::size_t rows = random() % 12; rows > 0; --rows) {
      const std::size_t length = random() % 4 == 0 ? 0 : random() % 70;
      for (std::size_t i = 0; i < length; ++i) text.push_back("ab\x7f"[random() % 3]);
      starts.push_back(static_cast<std::uint32_t>(text.size()));
    }
    text.append(random() % 3, 'a');  // bytes after the last row do not count
    std::string needle;
    for (std::size_t n = 1 + random() % (random() % 4 ? 4 : 40); n > 0; --n) needle.push_back("ab\x7f"[random() % 3]);
    const auto base = static_cast<std::uint32_t>(random() % 100);
    const std::vector<std::uint32_t> want = rows_by_every_position(text, starts, needle, base);
    std::vector<std::uint32_t> got, plain;
    find_rows(text, starts, needle, base, got);
    find_rows_plain(text, starts, needle, base, plain);
    ASSERT_EQ(got, want) << "round " << round;
    ASSERT_EQ(plain, want) << "round " << round;
    const std::size_t from = random() % (text.size() + 2);
    ASSERT_EQ(find_text(text, from, needle), from > text.size() ? std::string::npos : text.find(needle, from));
    ASSERT_EQ(find_text_plain(text, from, needle), find_text(text, from, needle));
  }
}

}  // namespace
}  // namespace tavin
