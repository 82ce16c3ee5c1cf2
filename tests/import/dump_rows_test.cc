/*
 * Tests DumpRows, a row store filled with add_cell calls, where each end_row closes a row. It can
 * be read back by index, and drain empties it in order. The sample is large enough to cross the
 * store's blocks and includes one 5 MiB cell. Equality depends on row boundaries and cell counts,
 * not only on the joined text.
 */
#include "import/dump_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavin {
namespace {

// Rows over several blocks: long cells, empty cells, a NUL byte, and a row
// of one cell larger than a block on its own.
std::vector<std::vector<std::string>> sample_rows() {
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < 3000; ++r) {
    // Every seventh row has an empty middle cell and the rest have 3000 bytes, so the 3000 rows
    // fill several blocks.
    rows.push_back({std::to_string(r), std::string(r % 7 == 0 ? 0 : 3000, static_cast<char>('a' + r % 26)), ""});
  }
  // 5 << 20 bytes make a single cell of 5 MiB.
  rows.push_back({std::string(5 << 20, 'x')});
  rows.push_back({std::string("n\0l", 3)});
  return rows;
}

TEST(DumpRows, KeepsEveryRowAndCellAcrossBlocks) {
  const std::vector<std::vector<std::string>> given = sample_rows();
  DumpRows rows;
  for (const auto& row : given) {
    for (const std::string& cell : row) rows.add_cell(cell);
    rows.end_row();
  }
  ASSERT_EQ(rows.size(), given.size());
  // Checking every 37th row reaches rows in many blocks without comparing all 3002.
  for (std::size_t r = 0; r < given.size(); r += 37) EXPECT_EQ(rows.row(r).to_strings(), given[r]) << r;
  EXPECT_EQ(rows.back(), given.back());
  EXPECT_EQ(rows.row(given.size() - 2).to_strings(), given[given.size() - 2]);

  std::size_t next = 0;
  rows.drain([&](std::size_t r, const DumpRows::Cells& cells) {
    ASSERT_EQ(r, next++);
    ASSERT_EQ(cells.to_strings(), given[r]) << r;
  });
  EXPECT_EQ(next, given.size());
  // After drain has passed each row in index order, the store is empty.
  EXPECT_TRUE(rows.empty());
}

TEST(DumpRows, EqualOnlyWithTheSameCellsInTheSameRows) {
  const DumpRows ab = {{"a", "b"}};
  EXPECT_EQ(ab, (DumpRows{{"a", "b"}}));
  EXPECT_NE(ab, (DumpRows{{"ab"}}));
  // The same text split into other cells or rows, or with an extra empty cell, is a different
  // value.
  EXPECT_NE(ab, (DumpRows{{"a"}, {"b"}}));
  EXPECT_NE(ab, (DumpRows{{"a", "b", ""}}));
  EXPECT_NE(ab, DumpRows{});
}

}  // namespace
}  // namespace tavin
