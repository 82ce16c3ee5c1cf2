#include "commands/open_workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/command_fixture.h"

namespace tavin::testing {
namespace {

using nlohmann::json;

std::set<std::string> files_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.insert(entry.path().lexically_relative(dir).string());
  }
  return names;
}

// After a start with workspaces in the data folder but none picked yet,
// every command that changes the open workspace says that none is open and
// what to do, changes nothing and writes nothing. The import says it before
// its dialog.
TEST(NoOpenWorkspace, EveryCommandOnTheOpenWorkspaceRefusesAndWritesNothing) {
  struct Case {
    const char* command;
    json args;
  };
  const Case cases[] = {
      {"create_table_command", {{"tableName", "t"}}},
      {"add_column_command", {{"table", "t"}, {"name", "a"}, {"colType", "TEXT"}, {"length", ""}, {"attribute", ""}}},
      {"delete_table_command", {{"table", "t"}}},
      {"move_column_command", {{"table", "t"}, {"index", 0}, {"direction", 1}}},
      {"alter_column_command",
       {{"table", "t"}, {"colIndex", 0}, {"newName", "b"}, {"newType", "TEXT"}, {"newLength", ""}, {"newAttribute", ""}}},
      {"insert_row_command", {{"table", "t"}, {"data", R"({"a":"1"})"}}},
      {"update_row_command", {{"table", "t"}, {"index", 0}, {"data", R"({"a":"1"})"}}},
      {"delete_row_command", {{"table", "t"}, {"index", 0}}},
      {"import_mysql_command", {{"activeTable", ""}}},
  };
  CommandFixture world;
  std::filesystem::create_directories(world.temp_dir() / "dumps");
  const std::filesystem::path dump = world.temp_dir() / "dumps" / "dump.sql";
  write_file(dump, "INSERT INTO t (a) VALUES (1);");
  // Listed, as a workspace made in an earlier run is, but not open.
  world.login("admin");
  world.ok("create_new_db_file_command", {{"filename", "alpha.tdb"}});
  world.with_data([](AppData& data) {
    data.workspace.filename.clear();
    data.workspace.tables.clear();
  });
  const std::set<std::string> before = files_in(world.data_dir());
  const std::size_t audit_lines = world.audit_log().size();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    world.app.choices.push_back(DialogChoice{DialogChoice::Kind::kPath, dump});
    EXPECT_EQ(world.err(c.command, c.args), kNoWorkspaceOpenText);
    world.app.choices.clear();
    EXPECT_TRUE(world.tables().empty());
    EXPECT_EQ(files_in(world.data_dir()), before);
  }
  EXPECT_TRUE(world.app.filters_shown.empty());
  EXPECT_EQ(world.audit_log().size(), audit_lines);
  EXPECT_EQ(world.with_data([](AppData& data) { return data.workspace.filename; }), "");
}

}  // namespace
}  // namespace tavin::testing
