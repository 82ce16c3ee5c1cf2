// Two states on one data folder, as two programs would have them were the
// folder's lock not there: a save over a file the other one changed is
// refused, the change is undone in memory, and nothing the other saved is
// lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_store.h"
#include "accounts/passwords.h"
#include "support/command_fixture.h"
#include "support/plain_rows.h"
#include "support/test_accounts.h"

namespace tavin::testing {
namespace {

using nlohmann::json;

// A second program's state over the fixture's data folder, logged in as an
// admin, with `workspace` open when not empty. Its commands go through the
// same dispatcher.
class OtherProgram {
 public:
  OtherProgram(CommandFixture& h, const std::string& workspace = "") : state_(open(h, workspace)) {
    *state_.session.lock() = AuthenticatedSession{"other", "admin"};
  }

  CommandReply call(std::string_view name, const json& args) {
    CommandContext context{state_, app_, window_};
    return *dispatch_command(context, name, args.dump());
  }

 private:
  static AppData open(CommandFixture& h, const std::string& workspace) {
    Result<AppData> data =
        open_app_data(workspace.empty() ? "" : h.data_path(workspace), h.data_dir());
    EXPECT_TRUE(data.ok()) << data.error();
    return data.ok() ? std::move(data).value() : AppData{};
  }

  AppState state_;
  ScriptedApp app_;
  IdleWindow window_;
};

std::vector<Row> rows_on_disk(const CommandFixture& h) {
  Result<LoadedWorkspace> loaded = load_workspace_file(h.data_path("w.tdb"));
  EXPECT_TRUE(loaded.ok()) << loaded.error();
  return loaded.ok() ? to_rows(loaded->tables.at("t").rows) : std::vector<Row>{};
}

json insert(const std::string& name) { return {{"table", "t"}, {"data", json{{"name", name}}.dump()}}; }

TEST(SharedDataFolder, AWorkspaceSaveOverTheOtherProgramsIsRefusedAndLosesNothing) {
  // The workspace file's own lock would keep the other one from opening it
  // at all (see the next test); without it, nothing is lost either.
  ScopedWorkspaceFileLocksOff locks_off;
  CommandFixture h;
  h.open_workspace("w", {{"t", TdbTable{{{"id", "INT", "", "AUTO_INCREMENT"}, {"name", "TEXT", "", ""}}, {}}}});
  ASSERT_TRUE(h.call("insert_row_command", insert("a")).ok);

  OtherProgram other(h, "w.tdb");
  ASSERT_TRUE(other.call("insert_row_command", insert("b")).ok);

  const std::string changed = "The workspace file " + h.data_path("w.tdb") +
                              " was changed by another program since it was opened; reopen it to see the "
                              "changes. Your change was not saved.";
  const std::string on_disk = read_file(h.data_dir() / "w.tdb");
  EXPECT_EQ(h.err("insert_row_command", insert("c")), changed);
  EXPECT_EQ(h.err("update_row_command", {{"table", "t"}, {"index", 0}, {"data", R"({"name":"a2"})"}}), changed);
  EXPECT_EQ(h.err("create_table_command", {{"tableName", "u"}}), changed);
  // Undone in memory, and the other program's file left as it saved it.
  EXPECT_EQ(to_rows(h.tables().at("t").rows), (std::vector<Row>{{{"id", "1"}, {"name", "a"}}}));
  EXPECT_FALSE(h.tables().contains("u"));
  EXPECT_EQ(read_file(h.data_dir() / "w.tdb"), on_disk);

  // Reopened, it sees the other's row and goes on after it.
  h.ok("select_db_command", {{"filename", "w"}});
  ASSERT_TRUE(h.call("insert_row_command", insert("c")).ok);
  EXPECT_EQ(rows_on_disk(h), (std::vector<Row>{{{"id", "1"}, {"name", "a"}},
                                              {{"id", "2"}, {"name", "b"}},
                                              {{"id", "3"}, {"name", "c"}}}));
  // Now the other program is the one behind.
  EXPECT_EQ(other.call("insert_row_command", insert("d")).payload, changed);
  EXPECT_EQ(rows_on_disk(h).size(), 3u);
}

TEST(SharedDataFolder, AnAccountSaveOverTheOtherProgramsIsRefusedAndLosesNothing) {
  const UserMap start = accounts_of({account("root", "admin")});
  CommandFixture h(start, /*write_store=*/true);
  h.login("admin");
  OtherProgram other(h);
  ASSERT_TRUE(other.call("save_user_command", {{"username", "bob"}, {"password", "pw"}, {"role", "user"}}).ok);
  ASSERT_TRUE(other.call("reset_user_password_command", {{"username", "root"}, {"password", "new secret"}}).ok);
  const std::string on_disk = read_file(h.store_path());

  const std::string changed = "The account store " + path_to_text(h.store_path()) +
                              " was changed by another program since it was read; restart TavinDB Studio to see "
                              "the changes. Your change was not saved.";
  EXPECT_EQ(h.err("save_user_command", {{"username", "carol"}, {"password", "pw"}, {"role", "user"}}), changed);
  EXPECT_EQ(h.err("update_user_role_command", {{"username", "root"}, {"role", "admin"}}), changed);
  EXPECT_EQ(h.err("reset_user_password_command", {{"username", "root"}, {"password", "older"}}), changed);
  EXPECT_EQ(h.accounts(), start);
  EXPECT_EQ(read_file(h.store_path()), on_disk);
  const UserMap stored = h.stored_accounts();
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored.contains("bob"));
  EXPECT_TRUE(verify_password("new secret", stored.at("root").password_hash));
}

}  // namespace
}  // namespace tavin::testing
