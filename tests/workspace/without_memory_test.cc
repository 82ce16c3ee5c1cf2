// What the commands run after memory ran out: the rows' undos allocate
// nothing, and a change the log has no memory to describe still reaches
// the page. Each runs here while every allocation fails.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/failing_allocations.h"
#include "workspace/change_log.h"
#include "workspace/table_rows.h"

namespace tavin::testing {
namespace {

TEST(UndoWithoutMemory, EveryUndoPutsTheRowsBack) {
  const std::string big(std::size_t{1200} << 10, 'b');
  const std::string kept(64, 'k');  // past the short-string buffer
  struct Case {
    const char* name;
    std::vector<std::string> positions;  // given before the rows
    std::vector<Row> rows;
    // Makes the change (memory still there) and answers its undo.
    std::function<std::function<void()>(TableRows&)> change;
    std::vector<Row> after_undo;  // when not `rows`
  };
  const auto rename = [](TableRows& rows) -> std::function<void()> {
    auto undo = std::make_shared<TableRows::RenameUndo>();
    rows.rename_key("a", "b", *undo);
    return [&rows, undo] { rows.undo_rename_key("a", "b", *undo); };
  };
  const Case cases[] = {
      {"rename of a key position", {"a"}, {{{"a", "1"}, {"z", "long"}}, {{"a", "2"}}, {}}, rename, {}},
      {"rename of long cells", {}, {{{"a", "1"}, {"b", "old"}}, {{"a", "2"}}, {{"c", "3"}}}, rename, {}},
      {"row replaced",
       {"a"},
       {{{"a", "1"}}, {{"a", "2"}}},
       [](TableRows& rows) -> std::function<void()> {
         const TableRows::RowChange change = rows.replace_undoable(1, Row{{"a", "new"}, {"n", "x"}});
         return [&rows, change] { rows.undo(change); };
       },
       {}},
      {"row removed",
       {"a"},
       {{{"a", "1"}}, {{"a", "2"}}, {{"a", "3"}}},
       [](TableRows& rows) -> std::function<void()> {
         const TableRows::RowChange change = rows.erase_undoable(1);
         return [&rows, change] { rows.undo(change); };
       },
       {}},
      // An import's rows taken out again, where the dead bytes left make a
      // compaction due.
      {"rows appended, cut",
       {"a"},
       {{{"a", big}}, {{"a", big + big}}},
       [&](TableRows& rows) -> std::function<void()> {
         rows.replace(0, Row{{"a", kept}});
         rows.push_back(Row{{"a", "appended"}});
         return [&rows] { rows.truncate(1); };
       },
       {{{"a", kept}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableRows rows;
    for (const std::string& key : c.positions) rows.add_key(key);
    for (const Row& row : c.rows) rows.push_back(row);
    std::function<void()> undo = c.change(rows);
    std::vector<Row> expected = c.after_undo.empty() ? c.rows : c.after_undo;
    {
      FailingAllocations none(1);
      undo();
    }
    EXPECT_EQ(rows.to_rows(), expected);
    // The store goes on working after the undo.
    rows.settle();
    rows.push_back(Row{{"a", "after"}});
    EXPECT_EQ(rows.find(rows.size() - 1, "a"), std::optional<std::string_view>("after"));
    expected.push_back(Row{{"a", "after"}});
    EXPECT_EQ(rows.to_rows(), expected);
  }
}

TEST(RenameWithoutMemory, ARenameThatRunsOutMidwayUndoesItself) {
  const std::vector<Row> given = {
      {{"a", "1"}}, {{"a", "2"}, {"c", "3"}}, {{"a", std::string(std::size_t{600} << 10, 'a')}}};
  TableRows rows;
  for (const Row& row : given) rows.push_back(row);
  // Room for the first rows' new records: the rename gets as far as the
  // last row, which it cannot read.
  rows.reserve_record_bytes(1024);
  TableRows::RenameUndo undo;
  bool refused = false;
  {
    FailingAllocations below_the_last_row(std::size_t{512} << 10);
    try {
      rows.rename_key("a", "b", undo);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(rows.to_rows(), given);
  rows.rename_key("a", "b", undo);
  EXPECT_EQ(rows.find(0, "b"), std::optional<std::string_view>("1"));
  EXPECT_EQ(rows.find(1, "a"), std::nullopt);
}

TEST(ChangeLogWithoutMemory, AChangeItCannotDescribeMakesTheWholeWorkspaceTheAnswer) {
  ChangeLog log(100);
  // The log allocates for an entry only now and then: describe until it must.
  for (int saves = 0; saves < 1000; ++saves) {
    log.note_change();
    const std::uint64_t held = log.generation();
    bool refused = false;
    {
      FailingAllocations none(1);
      try {
        log.record_table("t");
      } catch (const std::bad_alloc&) {
        refused = true;
      }
    }
    if (!refused) continue;
    log.settle();
    EXPECT_GT(log.generation(), held);
    // A page that held the generation before gets everything, not nothing.
    EXPECT_FALSE(log.since(held).has_value());
    return;
  }
  FAIL() << "no description ever needed memory";
}

}  // namespace
}  // namespace tavin::testing
