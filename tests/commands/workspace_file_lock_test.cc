// Two programs, each with its own data folder, on one workspace file: the
// one that opened it first holds its lock for as long as it is open, so
// the other is told before any change that the file is in use, and a row
// answered as saved is never lost. Two states in one process stand for the
// two programs: the lock is per open file, not per process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/child.h"
#include "support/command_fixture.h"
#include "support/plain_rows.h"
#include "workspace/workspace_json.h"

namespace tavin::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const Workspace kPeople = {{"t", TdbTable{{{"id", "INT", "", "AUTO_INCREMENT"}, {"name", "TEXT", "", ""}}, {}}}};

json insert(const std::string& name) { return {{"table", "t"}, {"data", json{{"name", name}}.dump()}}; }

std::string in_use(const fs::path& file) {
  return "The workspace file " + path_to_text(file) +
         " is open in another TavinDB Studio; close it there first, then open it again.";
}

std::pair<std::string, Workspace> open_state(CommandFixture& program) {
  return program.with_data([](AppData& data) { return std::pair(data.workspace.filename, data.workspace.tables); });
}

std::vector<Row> rows_on_disk(const fs::path& file) {
  Result<LoadedWorkspace> loaded = load_workspace_file(path_to_text(file));
  EXPECT_TRUE(loaded.ok()) << loaded.error();
  return loaded.ok() && loaded->tables.contains("t") ? to_rows(loaded->tables.at("t").rows) : std::vector<Row>{};
}

class WorkspaceFileLock : public ::testing::Test {
 protected:
  void SetUp() override {
    first.login("admin");
    second.login("admin");
    Result<std::string> sealed = encrypt_data(workspace_to_json(kPeople));
    ASSERT_TRUE(sealed.ok());
    write_file(outside, *sealed);
  }

  TempDir elsewhere;
  const fs::path outside = elsewhere / "shared.tdb";
  CommandFixture first;
  CommandFixture second;
};

TEST_F(WorkspaceFileLock, ASecondProgramIsRefusedAnOutsideFileBeforeAnyChange) {
  second.ok("select_db_command", {{"filename", "own"}});
  const auto second_before = open_state(second);
  first.app.choices.push_back({DialogChoice::Kind::kPath, outside});
  first.ok("browse_and_open_db_command");

  // Refused on opening, while the first one saves (each save gives the
  // name a new file, which it locked first) and after.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    second.app.choices.push_back({DialogChoice::Kind::kPath, outside});
    EXPECT_EQ(second.err("browse_and_open_db_command"), in_use(outside));
    EXPECT_EQ(open_state(second), second_before);
    ASSERT_TRUE(first.call("insert_row_command", insert("row " + std::to_string(i))).ok);
  }
  // Reopening it in the program that holds it reloads it.
  first.app.choices.push_back({DialogChoice::Kind::kPath, outside});
  first.ok("browse_and_open_db_command");
  ASSERT_TRUE(first.call("insert_row_command", insert("row 3")).ok);
  EXPECT_EQ(rows_on_disk(outside).size(), 4u);

  // Switching to another workspace lets go of it.
  first.ok("select_db_command", {{"filename", "mine"}});
  second.app.choices.push_back({DialogChoice::Kind::kPath, outside});
  second.ok("browse_and_open_db_command");
  ASSERT_TRUE(second.call("insert_row_command", insert("row 4")).ok);
  first.app.choices.push_back({DialogChoice::Kind::kPath, outside});
  EXPECT_EQ(first.err("browse_and_open_db_command"), in_use(outside));
  EXPECT_EQ(rows_on_disk(outside).size(), 5u);
}

TEST_F(WorkspaceFileLock, AWorkspaceOfTheDataFolderIsHeldAlikeAndAMissingOneFromItsFirstSave) {
  // A file of the first one's data folder, opened from outside by the second.
  first.ok("select_db_command", {{"filename", "fresh"}});
  const fs::path fresh = first.data_dir() / "fresh.tdb";
  ASSERT_FALSE(fs::exists(fresh));
  // Never saved: nothing to lock, the second may open it too.
  second.app.choices.push_back({DialogChoice::Kind::kPath, fresh});
  second.ok("browse_and_open_db_command");
  second.ok("select_db_command", {{"filename", "own"}});

  ASSERT_TRUE(first.call("create_table_command", {{"tableName", "t"}}).ok);
  second.app.choices.push_back({DialogChoice::Kind::kPath, fresh});
  EXPECT_EQ(second.err("browse_and_open_db_command"), in_use(fresh));

  // A file made by create_new_db_file_command is held from the start.
  first.ok("create_new_db_file_command", {{"filename", "made"}});
  second.app.choices.push_back({DialogChoice::Kind::kPath, first.data_dir() / "made.tdb"});
  EXPECT_EQ(second.err("browse_and_open_db_command"), in_use(first.data_dir() / "made.tdb"));
  // ... and the one it switched away from is free.
  second.app.choices.push_back({DialogChoice::Kind::kPath, fresh});
  second.ok("browse_and_open_db_command");
}

// The same between two processes: a program started after the first one
// opened the file is refused it, and may have it once the first has let go.
TEST_F(WorkspaceFileLock, AnotherProcessIsRefusedTheFileWhileItIsOpen) {
  const auto open_in_another_process = [&] {
    return run_in_child([&] {
      Result<LoadedWorkspace> loaded = lock_and_load_workspace_file(path_to_text(outside), std::nullopt);
      return loaded.ok() ? std::string("opened") : loaded.error();
    });
  };
  first.app.choices.push_back({DialogChoice::Kind::kPath, outside});
  first.ok("browse_and_open_db_command");
  ASSERT_TRUE(first.call("insert_row_command", insert("a")).ok);
  EXPECT_EQ(open_in_another_process().text(), in_use(outside));
  first.ok("select_db_command", {{"filename", "mine"}});
  EXPECT_EQ(open_in_another_process().text(), "opened");
}

}  // namespace
}  // namespace tavin::testing
