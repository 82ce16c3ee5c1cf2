#include "workspace/change_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavin {
namespace {

std::vector<std::string> tables_since(const ChangeLog& log, std::uint64_t held) {
  std::vector<std::string> names;
  const auto since = log.since(held);
  if (!since) return {"<whole>"};
  for (auto it = since->begin; it != since->end; ++it) names.push_back(it->table);
  return names;
}

TEST(ChangeLogTest, DescribedChangesAreKnownFromAnyGenerationTheLogReaches) {
  ChangeLog log(100);
  log.note_change();
  log.record_insert("a", Row{{"id", "1"}});
  log.note_change();
  log.record_delete("b", 0);
  log.settle();
  EXPECT_EQ(log.generation(), 102u);
  EXPECT_EQ(tables_since(log, 100), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(tables_since(log, 101), (std::vector<std::string>{"b"}));
  EXPECT_EQ(tables_since(log, 102), (std::vector<std::string>{}));
  // Before the log, after the current generation, or nothing held at all.
  for (const std::uint64_t held : {0u, 99u, 103u}) {
    EXPECT_EQ(tables_since(log, held), (std::vector<std::string>{"<whole>"})) << held;
  }
}

TEST(ChangeLogTest, AChangeNobodyDescribedMakesEveryCopyStale) {
  // A save whose change was undone, then a described one: the undone save
  // went by undescribed, so no page may take the description alone.
  ChangeLog log(10);
  log.note_change();
  log.note_change();
  log.record_update("t", 0, Row{{"id", "1"}});
  EXPECT_EQ(tables_since(log, 10), (std::vector<std::string>{"<whole>"}));
  const std::uint64_t now = log.generation();
  EXPECT_GT(now, 10u);

  // A switch of workspace describes nothing: settled before an answer.
  log.note_change();
  log.settle();
  EXPECT_GT(log.generation(), now);
  EXPECT_EQ(tables_since(log, now), (std::vector<std::string>{"<whole>"}));
  EXPECT_EQ(tables_since(log, log.generation()), (std::vector<std::string>{}));

  // A description without a save before it counts as undescribed too.
  const std::uint64_t settled = log.generation();
  log.record_delete("t", 0);
  EXPECT_EQ(tables_since(log, settled), (std::vector<std::string>{"<whole>"}));
}

TEST(ChangeLogTest, AnOverflowingLogForgetsItsOldestEntries) {
  ChangeLog log(1);
  for (std::size_t i = 0; i < ChangeLog::kMaxEntries + 5; ++i) {
    log.note_change();
    log.record_delete("t", i);
  }
  EXPECT_EQ(tables_since(log, 1), (std::vector<std::string>{"<whole>"}));
  EXPECT_EQ(tables_since(log, 5), (std::vector<std::string>{"<whole>"}));
  EXPECT_EQ(tables_since(log, 6).size(), ChangeLog::kMaxEntries);

  // Rows count by their bytes as well as by their number.
  ChangeLog big(1);
  const std::string text(ChangeLog::kMaxRowBytes / 3, 'x');
  for (int i = 0; i < 4; ++i) {
    big.note_change();
    big.record_insert("t", Row{{"note", text}});
  }
  // Three of them are past the bound: two stay.
  EXPECT_EQ(tables_since(big, 2), (std::vector<std::string>{"<whole>"}));
  EXPECT_EQ(tables_since(big, 3), (std::vector<std::string>{"t", "t"}));
}

TEST(ChangeLogTest, EveryProcessStartsAtItsOwnGeneration) {
  const ChangeLog a, b;
  EXPECT_NE(a.generation(), b.generation());
  EXPECT_GT(a.generation(), 0u);
  // Below 2^53, which the page's numbers hold exactly.
  EXPECT_LT(a.generation(), std::uint64_t{1} << 52);
}

}  // namespace
}  // namespace tavin
