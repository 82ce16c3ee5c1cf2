// Commands that run out of memory midway: the workspace stays as it was, in
// memory and on disk, the data lock stays usable, and the answer says
// so. A change that was saved is answered as a success even when there is
// no memory left to put the tables into the answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/import_command.h"
#include "commands/page_snapshot.h"
#include "support/command_fixture.h"
#include "support/failing_allocations.h"

namespace tavin::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every change a case makes, and the import's blocks of dump rows, lie
// below this; the cell of the "big" table, which the save writes whole,
// lies above it.
constexpr std::size_t kFailFrom = std::size_t{5} << 20;

const std::vector<TdbColumn> kColumns = {{"id", "INT", "", "AUTO_INCREMENT"}, {"a", "TEXT", "", "NONE"}};

// A table as a loaded one is: its columns' keys first, then its rows.
TdbTable table_of(const std::vector<Row>& rows) {
  TdbTable table{kColumns, {}};
  add_column_keys(table);
  for (const Row& row : rows) table.rows.push_back(row);
  return table;
}

Workspace shop() {
  const std::string cell(kFailFrom + (kFailFrom >> 2), 'x');
  return {{"t", table_of({{{"id", "1"}, {"a", "1"}}, {{"id", "2"}, {"a", "2"}}})},
          {"big", table_of({{{"id", "1"}, {"a", "small"}}, {{"id", "2"}, {"a", cell}}})}};
}

class OutOfMemory : public CommandTest {
 protected:
  std::set<std::string> data_files() {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(data_dir())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // Queues `text` as the file the import dialog answers.
  void choose_dump(const std::string& text) {
    const fs::path path = temp_dir() / "dump.sql";
    write_file(path, text);
    app.choices.push_back(DialogChoice{DialogChoice::Kind::kPath, path});
  }
};

TEST_F(OutOfMemory, ACommandThatRunsOutLeavesTheWorkspaceAndTheLockAsTheyWere) {
  constexpr const char* kImportAnswer = "Not enough memory to import dump.sql: the workspace is unchanged.";
  struct Case {
    const char* name;
    const char* command;
    json args;
    std::optional<std::string> dump;  // for the import
    std::string answer;
  };
  const json kImportIntoT = {{"activeTable", "t"}};
  const Case cases[] = {
      {"import appending rows, save refused", "import_mysql_command", kImportIntoT,
       "INSERT INTO t (a) VALUES ('x'), ('y');", kImportAnswer},
      {"import creating a table, save refused", "import_mysql_command", kImportIntoT,
       "CREATE TABLE fresh (\n  a varchar(9)\n);\nINSERT INTO fresh VALUES ('x');", kImportAnswer},
      {"import into a table too large to grow", "import_mysql_command", {{"activeTable", "big"}},
       "INSERT INTO big (a) VALUES ('x');", kImportAnswer},
      {"create table", "create_table_command", {{"tableName", "fresh"}}, std::nullopt,
       "Not enough memory to create the table 'fresh': nothing was changed."},
      {"delete table", "delete_table_command", {{"table", "t"}}, std::nullopt,
       "Not enough memory to delete the table 't': nothing was changed."},
      {"add column", "add_column_command",
       {{"table", "t"}, {"name", "c"}, {"colType", "TEXT"}, {"length", ""}, {"attribute", "NONE"}}, std::nullopt,
       "Not enough memory to add the column 'c' to table 't': nothing was changed."},
      {"move column", "move_column_command", {{"table", "t"}, {"index", 0}, {"direction", 1}}, std::nullopt,
       "Not enough memory to move the column in table 't': nothing was changed."},
      {"rename column", "alter_column_command",
       {{"table", "t"}, {"colIndex", 1}, {"newName", "b"}, {"newType", "INT"}, {"newLength", "9"},
        {"newAttribute", "NOT_NULL"}},
       std::nullopt, "Not enough memory to change the column in table 't': nothing was changed."},
      {"insert row", "insert_row_command", {{"table", "t"}, {"data", R"({"a":"3"})"}}, std::nullopt,
       "Not enough memory to add the row to table 't': nothing was changed."},
      {"update row", "update_row_command", {{"table", "t"}, {"index", 0}, {"data", R"({"a":"new"})"}},
       std::nullopt, "Not enough memory to update the row in table 't': nothing was changed."},
      {"delete row", "delete_row_command", {{"table", "t"}, {"index", 0}}, std::nullopt,
       "Not enough memory to delete the row from table 't': nothing was changed."},
  };
  open_workspace("keep", shop());
  const Workspace before = tables();
  std::string file_before = read_file(data_dir() / "keep.tdb");
  const std::set<std::string> files_before = data_files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dump) choose_dump(*c.dump);
    CommandReply reply;
    {
      FailingAllocations refuse(kFailFrom);
      reply = call(c.command, c.args);
    }
    // An unusable lock would end the process at the next command.
    ASSERT_TRUE(state().data.lock_if_usable().has_value());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, c.answer);
    EXPECT_EQ(data_files(), files_before);
    EXPECT_EQ(read_file(data_dir() / "keep.tdb"), file_before);
    const bool unchanged = tables() == before;
    EXPECT_TRUE(unchanged);
    // The next command takes the lock and answers.
    EXPECT_TRUE(call("get_all_users_command").ok);
    if (!unchanged) {
      // So that the next case starts from the same workspace (its file is
      // sealed anew).
      open_workspace("keep", shop());
      file_before = read_file(data_dir() / "keep.tdb");
    }
  }
}

// The save writes the tables a buffer at a time, but the answer would hold
// them whole (or, in the page's form, their first rows).
TEST_F(OutOfMemory, AnImportThatWasSavedIsASuccessWhenItsAnswerDoesNotFit) {
  std::vector<Row> rows;
  for (int i = 0; i < 100; ++i) rows.push_back(Row{{"id", std::to_string(i + 1)}, {"a", std::string(64 << 10, 'w')}});
  const Workspace wide = {{"t", table_of({{{"id", "1"}, {"a", "1"}}})}, {"wide", table_of(rows)}};
  for (const std::optional<std::uint64_t> generation :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0)}) {
    SCOPED_TRACE(generation ? "page form" : "whole-text form");
    open_workspace("keep", wide);
    choose_dump("INSERT INTO t (a) VALUES ('x');");
    // A view of every row, as after enough clicks on "Show 50 more".
    std::optional<PageView> view;
    if (generation) view = PageView{"wide", "", 1000};
    CommandContext context{state(), app, window, PageCopy{generation, view}};
    std::optional<CommandReply> reply;
    {
      FailingAllocations refuse(kFailFrom);
      reply = dispatch_command(context, "import_mysql_command", R"({"activeTable":"t"})");
    }
    ASSERT_TRUE(state().data.lock_if_usable().has_value());
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->ok) << reply->payload;
    // No tables: the page's copy counts as of no generation and is fetched
    // again whole.
    const json answer = json::parse(reply->payload);
    EXPECT_EQ(answer.at("generation"), 0);
    EXPECT_FALSE(answer.contains("tables"));
    EXPECT_FALSE(answer.contains("tables_json"));
    EXPECT_EQ(answer.at("current_db"), strip_tdb_extension(data_path("keep.tdb")));

    // The rows are in once, in memory and on disk.
    const Workspace now = tables();
    EXPECT_EQ(now.at("t").rows.size(), 2u);
    Result<LoadedWorkspace> on_disk = load_workspace_file(data_path("keep.tdb"));
    ASSERT_TRUE(on_disk.ok()) << on_disk.error();
    EXPECT_EQ(on_disk->tables, now);
    context.page.generation = 0;
    reply = dispatch_command(context, "get_ui_data_command", "{}");
    ASSERT_TRUE(reply.has_value() && reply->ok);
    EXPECT_EQ(json::parse(reply->payload).at("tables").size(), 2u);
  }
}

// The answer's text is written after the lock is let go; one too large for
// the memory left is the snapshot without tables, never a failure.
TEST(OutOfMemoryAnswer, AnAnswerTooLargeToWriteCarriesNoTables) {
  const std::string large(kFailFrom + 1, 'x');
  struct Case {
    const char* name;
    bool page_form;
    bool taken_over;
  };
  const Case cases[] = {{"page form, taken over", true, true},
                        {"page form, copied", true, false},
                        {"whole-text form", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot snapshot;
    snapshot.data.current_db = "/data/keep";
    snapshot.data.available_dbs = {"keep"};
    snapshot.data.engine_latency = "0 ms";
    snapshot.data.audit_log = {"line"};
    if (c.page_form) {
      std::string tables = "\"generation\":7,\"note\":\"" + large + "\"";
      tables.shrink_to_fit();  // no room to grow in place
      snapshot.page_tables = std::move(tables);
    } else {
      snapshot.data.tables_json = TablesJson(large);
    }
    std::string written;
    {
      FailingAllocations refuse(kFailFrom);
      written = c.taken_over ? to_json(std::move(snapshot)) : to_json(std::as_const(snapshot));
    }
    EXPECT_EQ(written,
              R"({"generation":0,"current_db":"/data/keep","available_dbs":["keep"],"engine_latency":"0 ms",)"
              R"("audit_log":["line"]})");
  }
}

}  // namespace
}  // namespace tavin::testing
