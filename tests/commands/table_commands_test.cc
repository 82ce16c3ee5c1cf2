/*
 * Tests the table-structure commands (create, add, move, alter and delete) through the command
 * fixture, against workspace "w", whose table t has text columns a, b, c and three sparse rows.
 * Each test calls a command by name, then checks the reply, the in-memory tables, the audit log
 * and the decrypted saved file against one another. One list with a valid call for each structure
 * command drives the role checks and the failed-save checks. In the failed-save checks a file step
 * that fails on rename makes every save fail, and memory, log and file must come back unchanged.
 */
#include "commands/table_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "commands/open_workspace.h"
#include "support/command_fixture.h"
#include "support/failing_rename.h"
#include "workspace/container.h"
#include "workspace/workspace_json.h"

namespace tavin::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

// Exact refusal text every structure command must give to a logged-in role other than admin or su;
// it is compared whole, so the wording must match here.
constexpr const char* kDenied = "ACCESS_DENIED: Your account does not have permission for this operation.";

// A TEXT column with an empty length, so tests differ only by name and, where they need it,
// attribute.
TdbColumn col(std::string name, std::string attribute = "") { return {std::move(name), "TEXT", "", std::move(attribute)}; }

// Column names in table order, so a move or an append can be checked with ElementsAre.
std::vector<std::string> names_of(const std::vector<TdbColumn>& columns) {
  std::vector<std::string> names;
  for (const TdbColumn& c : columns) names.push_back(c.name);
  return names;
}

// Columns a, b, c and a few rows, saved in workspace "w".
class TableCommands : public CommandTest {
 protected:
  // Row one lacks c, row two has only b and row three only c, so moves and renames meet missing
  // cells; table "other" has no columns and no rows, for deletion and for a move with nothing to
  // move.
  void SetUp() override {
    open_workspace("w", {{"t", TdbTable{{col("a"), col("b"), col("c")},
                                        {Row{{"a", "1"}, {"b", "2"}}, Row{{"b", "only b"}}, Row{{"c", "3"}}}}},
                         {"other", TdbTable{}}});
  }
  // Returns a copy, so a value taken before a command stays fixed for later comparison; at throws
  // if the table is gone.
  TdbTable table(const std::string& name = "t") { return tables().at(name); }
  // Matches on the end only, since the expectations here give just the text after the bracket that
  // opens each line.
  std::vector<std::string> lines_ending(std::string_view text) {
    std::vector<std::string> found;
    for (const std::string& line : audit_log()) {
      if (line.ends_with(text)) found.push_back(line);
    }
    return found;
  }
  // The workspace JSON text in the saved file.
  std::string saved_json() {
    // On a decrypt failure this returns the error text, so a comparison with workspace_to_json
    // fails and shows why instead of stopping the test.
    Result<std::string> opened = decrypt_data(read_file(data_dir() / "w.tdb"));
    return opened.ok() ? *opened : opened.error();
  }
};

// ---- create_table_command

TEST_F(TableCommands, CreateTableAnswersASnapshotWithTheTableAndItsLine) {
  // The reply is the whole UI snapshot: the tables as a JSON string, the current file, the latency
  // and the log.
  const json snapshot = ok("create_table_command", {{"tableName", "fresh"}});
  const Result<Workspace> shown = workspace_from_json(snapshot["tables_json"].get<std::string>());
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown->at("fresh"), TdbTable{});
  EXPECT_EQ(*shown, tables());
  EXPECT_EQ(snapshot["current_db"], data_path("w.tdb"));
  // Latency depends on timing, so only its form is checked: digits, a point, two decimals and "
  // ms", as in 0.42 ms.
  EXPECT_TRUE(std::regex_match(snapshot["engine_latency"].get<std::string>(), std::regex(R"(\d+\.\d\d ms)")));
  EXPECT_THAT(snapshot["audit_log"].back().get<std::string>(),
              EndsWith("] ACCESS: Allocated structural schema for new table metadata: 'fresh'"));
  // The saved file must equal memory, so create has written before it answers.
  EXPECT_EQ(saved_json(), workspace_to_json(tables()));
}

TEST_F(TableCommands, CreateTableTakesAnyNameOnceExactly) {
  // Names are neither trimmed nor case-folded: the empty name, blanks, "T" beside "t" and quotes
  // each make a new table.
  for (const char* name : {"", "  ", "T", "a'b\"c"}) ok("create_table_command", {{"tableName", name}});
  EXPECT_EQ(err("create_table_command", {{"tableName", "t"}}), "A table named 't' already exists.");
  EXPECT_EQ(err("create_table_command", {{"tableName", ""}}), "A table named '' already exists.");
  // Two tables from SetUp plus the four created gives 6; the two refusals added none.
  EXPECT_EQ(tables().size(), 6u);
}

TEST_F(TableCommands, CreateTableWithNoWorkspaceOpenFailsAndForgetsTheTable) {
  // With the filename cleared no workspace is open, and the table the command added must be taken
  // out again, so memory ends empty.
  with_data([](AppData& data) {
    data.workspace.filename.clear();
    data.workspace.tables.clear();
  });
  EXPECT_EQ(err("create_table_command", {{"tableName", "x"}}), kNoWorkspaceOpenText);
  EXPECT_THAT(tables(), IsEmpty());
}

// ---- add_column_command

TEST_F(TableCommands, AddColumnAppendsAndLeavesRowsAlone) {
  const TdbTable before = table();
  // Type, length and attribute are kept as given; the name repeats that of column a.
  const json args = {{"table", "t"}, {"name", "a"}, {"colType", "INT"}, {"length", "11"}, {"attribute", "NOT_NULL"}};
  EXPECT_TRUE(ok("add_column_command", args).is_null());
  const TdbTable after = table();
  EXPECT_THAT(names_of(after.columns), ElementsAre("a", "b", "c", "a"));  // a repeated name is allowed
  EXPECT_EQ(after.columns.back(), (TdbColumn{"a", "INT", "11", "NOT_NULL"}));
  // No cell is added to any row for the new column.
  EXPECT_EQ(after.rows, before.rows);
  EXPECT_THAT(audit_log().back(), EndsWith("] ACCESS: Altered table schema 't': Injected column 'a'"));
  // Table lookup is case-sensitive: "T" does not find "t".
  EXPECT_EQ(err("add_column_command", {{"table", "T"}, {"name", "x"}, {"colType", ""}, {"length", ""}, {"attribute", ""}}),
            "Table not found: T");
}

// ---- delete_table_command

TEST_F(TableCommands, DeleteTableRemovesItAndLogsAWarning) {
  // Delete answers null, not a snapshot.
  EXPECT_TRUE(ok("delete_table_command", {{"table", "other"}}).is_null());
  EXPECT_FALSE(tables().contains("other"));
  EXPECT_THAT(audit_log().back(), EndsWith("] SECURITY: WARNING: Purged table schema definition matrix: 'other'"));
  // A second delete of the same name finds nothing.
  EXPECT_EQ(err("delete_table_command", {{"table", "other"}}), "Table not found: other");
  EXPECT_EQ(saved_json(), workspace_to_json(tables()));
}

// ---- move_column_command

TEST_F(TableCommands, MoveColumnSwapsWithTheNeighbourOrRefuses) {
  // An index at the top of the range checks that index plus direction cannot wrap round to a valid
  // position.
  constexpr std::uint64_t kMaxIndex = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t index;
    std::int64_t direction;
    std::vector<std::string> order;  // empty: refused
  } cases[] = {
      {1, -1, {"b", "a", "c"}}, {1, 1, {"a", "c", "b"}}, {2, -1, {"a", "c", "b"}}, {0, 1, {"b", "a", "c"}},
      {0, -1, {}}, {2, 1, {}}, {3, -1, {}}, {3, 1, {}}, {1, 0, {}}, {1, 2, {}}, {1, -2, {}},
      {kMaxIndex, 1, {}}, {kMaxIndex, -1, {}}, {1, std::numeric_limits<std::int32_t>::min(), {}},
  };
  const TdbTable original = table();
  // Each case starts from the original table, since a successful move would change the order the
  // next case sees.
  for (const auto& c : cases) {
    with_data([&](AppData& data) { data.workspace.tables["t"] = original; });
    const json args = {{"table", "t"}, {"index", c.index}, {"direction", c.direction}};
    // Only a direction of exactly 1 or -1 onto an existing neighbour is taken: index 1 with -1
    // swaps a and b into b, a, c, while 0 with -1 and 2 with 1 step off the ends. Directions 0, 2,
    // -2 and the int32 minimum are refused even within range.
    if (c.order.empty()) {
      EXPECT_EQ(err("move_column_command", args), "Column cannot be moved in that direction.")
          << c.index << " " << c.direction;
      // A refused move leaves the table, rows included, exactly as it was.
      EXPECT_EQ(table(), original);
    } else {
      EXPECT_TRUE(ok("move_column_command", args).is_null());
      EXPECT_EQ(names_of(table().columns), c.order) << c.index << " " << c.direction;
      // Cells are held by column name, so reordering columns leaves every row as it was.
      EXPECT_EQ(table().rows, original.rows);
    }
  }
  EXPECT_EQ(err("move_column_command", {{"table", "none"}, {"index", 0}, {"direction", 1}}), "Table not found: none");
  // A table without columns has nothing to move.
  EXPECT_EQ(err("move_column_command", {{"table", "other"}, {"index", 0}, {"direction", 1}}),
            "Column cannot be moved in that direction.");
}

// Each of the three moves swaps the first two columns: a, b, c becomes b, a, c, then a, b, c, then
// b, a, c. The audit log must gain one transposition line for table t, while stdout gets a line
// for every move.
TEST_F(TableCommands, RepeatedMovesLogOnceButPrintEveryTime) {
  ::testing::internal::CaptureStdout();
  for (const auto& [index, direction] : {std::pair(0, 1), std::pair(1, -1), std::pair(0, 1)}) {
    ok("move_column_command", {{"table", "t"}, {"index", index}, {"direction", direction}});
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines_ending("] ACCESS: Column transposition executed inside table 't'").size(), 1u);
  std::size_t printed = 0;
  // Searching again from at + 1 moves past the match just found, so each printed line is counted
  // once.
  for (std::size_t at = out.find("TavinDB: Moved column in table 't'\n"); at != std::string::npos;
       at = out.find("TavinDB: Moved column in table 't'\n", at + 1)) {
    ++printed;
  }
  EXPECT_EQ(printed, 3u);
  // After an odd number of swaps of columns 0 and 1 the order is b, a, c.
  EXPECT_THAT(names_of(table().columns), ElementsAre("b", "a", "c"));
}

// ---- alter_column_command

json alter_args(std::uint64_t index, std::string name, std::string type = "TEXT", std::string attribute = "") {
  // Alter arguments for table t with the length always "9", so the expected columns show length 9
  // whatever they had before.
  return {{"table", "t"},          {"colIndex", index}, {"newName", std::move(name)},
          {"newType", std::move(type)}, {"newLength", "9"}, {"newAttribute", std::move(attribute)}};
}

// Cells under a name that no column bears (a file may hold them) give way
// to the renamed column's.
TEST_F(TableCommands, AlterRenameMovesCellsReplacingAnyThere) {
  // Row four has a and a stray z, and row five only z: renaming a to z must replace row four's z
  // with a's 4 and keep row five's z, which has no a to take its place.
  with_data([](AppData& data) {
    data.workspace.tables.at("t").rows.push_back(Row{{"a", "4"}, {"z", "stray"}});
    data.workspace.tables.at("t").rows.push_back(Row{{"z", "stray only"}});
  });
  EXPECT_TRUE(ok("alter_column_command", alter_args(0, "z", "INT", "NOT_NULL")).is_null());
  const TdbTable after = table();
  // Type, length and attribute are replaced along with the name.
  EXPECT_EQ(after.columns[0], (TdbColumn{"z", "INT", "9", "NOT_NULL"}));
  EXPECT_EQ(after.rows, (std::vector<Row>{Row{{"z", "1"}, {"b", "2"}}, Row{{"b", "only b"}}, Row{{"c", "3"}},
                                          Row{{"z", "4"}}, Row{{"z", "stray only"}}}));
  EXPECT_EQ(saved_json(), workspace_to_json(tables()));
}

// A rename onto another column's name would put this column's cells over
// that column's in every row: refused, nothing changed or saved. A column
// keeps its own name, also beside another column of that name.
TEST_F(TableCommands, AlterRefusesARenameOntoAnotherColumnsName) {
  // A second column named a at index 3, so t has a, b, c, a.
  with_data([](AppData& data) {
    data.workspace.tables.at("t").columns.push_back(col("a"));
  });
  const Workspace before = tables();
  const std::vector<std::string> log_before = audit_log();
  const std::string file_before = read_file(data_dir() / "w.tdb");
  // Index 0 onto b, 2 onto b, 1 onto a and 3 onto c all take a name another column bears.
  for (const auto& [index, name] : {std::pair(0, "b"), std::pair(2, "b"), std::pair(1, "a"), std::pair(3, "c")}) {
    EXPECT_EQ(err("alter_column_command", alter_args(index, name, "INT")),
              std::string("A column named '") + name + "' already exists.")
        << index << " " << name;
  }
  // Memory, audit log and file are all left as they were before the refusals.
  EXPECT_EQ(tables(), before);
  EXPECT_EQ(audit_log(), log_before);
  EXPECT_EQ(read_file(data_dir() / "w.tdb"), file_before);

  // Column 3 may keep its own name a although column 0 is also a; only the type changes and no
  // cell moves.
  ok("alter_column_command", alter_args(3, "a", "INT"));
  EXPECT_EQ(table().columns[3], (TdbColumn{"a", "INT", "9", ""}));
  EXPECT_EQ(table().rows, before.at("t").rows);
}

// Keeping the name leaves every cell in place, and no audit line is added when only type, length
// or attribute change.
TEST_F(TableCommands, AlterWithTheSameNameLeavesRowsAndWritesNoLine) {
  const TdbTable before = table();
  const std::vector<std::string> log_before = audit_log();
  ok("alter_column_command", alter_args(2, "c", "DATETIME", "CURRENT_TIMESTAMP"));
  EXPECT_EQ(table().rows, before.rows);
  EXPECT_EQ(table().columns[2], (TdbColumn{"c", "DATETIME", "9", "CURRENT_TIMESTAMP"}));
  EXPECT_EQ(audit_log(), log_before);
}

TEST_F(TableCommands, AlterRefusesAMissingTableOrColumn) {
  const Workspace before = tables();
  // t has three columns, so index 3 is one past the last.
  EXPECT_EQ(err("alter_column_command", alter_args(3, "x")), "Table or column index not found");
  json missing = alter_args(0, "x");
  missing["table"] = "nope";
  EXPECT_EQ(err("alter_column_command", missing), "Table or column index not found");
  EXPECT_EQ(tables(), before);
}

// ---- every structure command: roles and failed saves

struct Call {
  const char* name;
  json args;
};

// One valid call for each structure command, run in this order by the su test, each on the results
// of those before; delete comes last so the others still find t. After the move, column 0 is b,
// and the alter renames it.
std::vector<Call> structure_calls() {
  return {
      {"create_table_command", {{"tableName", "new"}}},
      {"add_column_command", {{"table", "t"}, {"name", "d"}, {"colType", ""}, {"length", ""}, {"attribute", ""}}},
      {"move_column_command", {{"table", "t"}, {"index", 0}, {"direction", 1}}},
      {"alter_column_command", alter_args(0, "renamed")},
      {"delete_table_command", {{"table", "t"}}},
  };
}

// A rename whose cells replace others in some rows and are missing in
// others: a failed save puts back every cell, and a later one saves the
// rename as if nothing had failed before.
TEST_F(TableCommands, AFailedRenameOntoCellsOfThatNamePutsEveryCellBack) {
  // Row four has a but no z, row five has a, z and c, and row six only z, so the rename from a to
  // z replaces a cell in one row and has nothing to carry in another.
  with_data([](AppData& data) {
    data.workspace.tables.at("t").rows.push_back(Row{{"a", "a only"}});
    data.workspace.tables.at("t").rows.push_back(Row{{"a", "4"}, {"z", "5"}, {"c", "6"}});
    data.workspace.tables.at("t").rows.push_back(Row{{"z", "z only"}});
  });
  const Workspace before = tables();
  {
    // The save's rename step fails only while this block lasts, so the first alter fails and the
    // one after the block saves.
    FailingRename failing;
    ScopedFileSteps seam(failing);
    EXPECT_EQ(err("alter_column_command", alter_args(0, "z", "INT")),
              "Failed to save database " + data_path("w.tdb") + ": " + kSaveRefused);
  }
  // Every cell is back, row five's z of 5 included.
  EXPECT_EQ(tables(), before);
  // The retry must end as a first rename would: row five's z of 5 gives way to a's 4.
  ok("alter_column_command", alter_args(0, "z", "INT"));
  EXPECT_EQ(table().rows, (std::vector<Row>{Row{{"z", "1"}, {"b", "2"}}, Row{{"b", "only b"}}, Row{{"c", "3"}},
                                            Row{{"z", "a only"}}, Row{{"z", "4"}, {"c", "6"}}, Row{{"z", "z only"}}}));
  EXPECT_EQ(table().columns[0], (TdbColumn{"z", "INT", "9", ""}));
}

// Under a failing save each structure command must leave memory, log and file as they were; the
// loop also shows that one failed call leaves nothing behind that changes the next.
TEST_F(TableCommands, FailedSavesLeaveMemoryExactlyAsBefore) {
  const Workspace before = tables();
  const std::vector<std::string> log_before = audit_log();
  const std::string file_before = read_file(data_dir() / "w.tdb");
  FailingRename failing;
  ScopedFileSteps seam(failing);
  for (const Call& c : structure_calls()) {
    EXPECT_EQ(err(c.name, c.args), "Failed to save database " + data_path("w.tdb") + ": " + kSaveRefused) << c.name;
    EXPECT_EQ(tables(), before) << c.name;
  }
  EXPECT_EQ(audit_log(), log_before);
  EXPECT_EQ(read_file(data_dir() / "w.tdb"), file_before);
}

TEST_F(TableCommands, OnlyAdminAndSuChangeStructure) {
  const Workspace before = tables();
  // Role names are matched exactly: "SU" in capitals is refused, while lower-case "su" is let in
  // below.
  for (const char* role : {"user", "guest", "SU"}) {
    login(role);
    for (const Call& c : structure_calls()) EXPECT_EQ(err(c.name, c.args), kDenied) << c.name << " as " << role;
  }
  logout();
  // With no session every command asks for a login instead.
  for (const Call& c : structure_calls()) EXPECT_EQ(err(c.name, c.args), "AUTH_REQUIRED: Please log in first.");
  EXPECT_EQ(tables(), before);
  login("su");
  // As su the calls run in list order and all succeed.
  for (const Call& c : structure_calls()) EXPECT_TRUE(call(c.name, c.args).ok) << c.name;
}

}  // namespace
}  // namespace tavin::testing
