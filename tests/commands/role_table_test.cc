// Every command against every session, driven from the table of commands
// and their allowed roles below: the command rows must carry exactly these
// roles; a guarded command refuses without a session and for every role
// outside its list, and admits every role in it; an unguarded command is
// never refused.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accounts/roles.h"
#include "commands/command_table.h"
#include "support/command_fixture.h"
#include "support/test_accounts.h"

namespace tavin::testing {
namespace {

using nlohmann::json;

// One command of the system and who may run it; no roles means the command
// has no guard and runs for anyone, logged in or not.
struct CommandRoles {
  // The name looked up with `row_of`. The second test requires every name to end in "_command".
  std::string_view command;
  // std::nullopt marks an unguarded command. Otherwise this holds one of the shared constant
  // lists; the second test compares it with the command row by address and size.
  std::optional<AllowedRoles> roles;
};

// Eighteen guarded and eight unguarded rows. The first test compares these names with the command
// table in both directions, so a command added there must be added here, with its roles, and in
// `valid_args`.
constexpr std::array<CommandRoles, 26> kCommandRoles{{
    {"get_ui_data_command", kAnyRole},
    {"select_db_command", kAnyRole},
    {"browse_and_open_db_command", kAnyRole},
    {"create_new_db_file_command", kAdminAndSu},
    {"create_table_command", kAdminAndSu},
    {"add_column_command", kAdminAndSu},
    {"delete_table_command", kAdminAndSu},
    {"move_column_command", kAdminAndSu},
    {"alter_column_command", kAdminAndSu},
    {"insert_row_command", kAdminSuAndUser},
    {"update_row_command", kAdminSuAndUser},
    {"delete_row_command", kAdminSuAndUser},
    {"import_mysql_command", kAdminSuAndUser},
    {"get_all_users_command", kAdminAndSu},
    {"save_user_command", kAdminOnly},
    {"reset_user_password_command", kAdminOnly},
    {"update_user_role_command", kAdminOnly},
    {"delete_user_command", kAdminOnly},
    {"verify_login_command", std::nullopt},
    {"logout_command", std::nullopt},
    {"check_if_system_is_empty_command", std::nullopt},
    {"initialize_root_account_command", std::nullopt},
    {"app_minimize_command", std::nullopt},
    {"app_maximize_command", std::nullopt},
    {"app_close_command", std::nullopt},
    {"app_drag_command", std::nullopt},
}};

// Returns the command-table row with this exact name, or nullptr. The second test shows the match
// is case-sensitive.
const CommandSpec* row_of(std::string_view name) { return find_command_row(name, command_table()); }

// Valid arguments for every command. Where a body runs, they make it end
// quickly: no bcrypt hash (the zero byte is refused before hashing), no
// account change, dialogs cancelled.
const std::map<std::string, json>& valid_args() {
  // Built once on first use and shared by every test. Each key must be a name from kCommandRoles;
  // the first test checks this so later lookups cannot miss.
  static const std::map<std::string, json> args = {
      {"get_ui_data_command", json::object()},
      {"select_db_command", {{"filename", "role_table"}}},
      {"browse_and_open_db_command", json::object()},
      {"create_new_db_file_command", {{"filename", "role_table_new"}}},
      {"create_table_command", {{"tableName", "t"}}},
      {"add_column_command",
       {{"table", "t"}, {"name", "c"}, {"colType", "TEXT"}, {"length", ""}, {"attribute", "NONE"}}},
      {"delete_table_command", {{"table", "missing"}}},
      {"move_column_command", {{"table", "t"}, {"index", 0}, {"direction", 1}}},
      {"alter_column_command",
       {{"table", "t"},
        {"colIndex", 0},
        {"newName", "c"},
        {"newType", "TEXT"},
        {"newLength", ""},
        {"newAttribute", "NONE"}}},
      {"insert_row_command", {{"table", "t"}, {"data", "{}"}}},
      {"update_row_command", {{"table", "t"}, {"index", 0}, {"data", "{}"}}},
      {"delete_row_command", {{"table", "t"}, {"index", 0}}},
      {"import_mysql_command", {{"activeTable", "t"}}},
      {"get_all_users_command", json::object()},
      {"save_user_command", {{"username", "new"}, {"password", "pw"}, {"role", "no role"}}},
      {"reset_user_password_command", {{"username", "nobody"}, {"password", std::string("p\0w", 3)}}},
      {"update_user_role_command", {{"username", "nobody"}, {"role", "no role"}}},
      {"delete_user_command", {{"username", "nobody"}}},
      {"verify_login_command", {{"username", "nobody"}, {"password", "pw"}}},
      {"logout_command", json::object()},
      {"check_if_system_is_empty_command", json::object()},
      {"initialize_root_account_command", {{"username", "another"}, {"password", "pw"}}},
      {"app_minimize_command", json::object()},
      {"app_maximize_command", json::object()},
      {"app_close_command", json::object()},
      {"app_drag_command", json::object()},
  };
  return args;
}

// The four roles and texts that only look like one.
const std::vector<std::string> kSessionRoles = {"admin", "su", "user", "guest", "Admin", "administrator", ""};

// True for any of the three guard replies. Unguarded commands and admitted roles may fail for
// their own reasons, but never with one of these texts.
bool is_guard_text(const std::string& payload) {
  return payload == kAuthRequired || payload == kAccessDenied || payload == kAuthStateUnavailable;
}

bool has_row(const std::string& name) { return row_of(name) != nullptr; }

TEST(RoleTable, NamesTheSameTwentySixCommandsAsTheCommandTable) {
  // A set drops repeated names. A size of 26 therefore means all 26 rows are distinct, and
  // equality with the table's names means the command table has no repeats either.
  std::set<std::string> guarded_names;
  for (const CommandRoles& entry : kCommandRoles) guarded_names.emplace(entry.command);
  std::set<std::string> table_names;
  for (const CommandSpec& row : command_table()) table_names.emplace(row.name);
  EXPECT_EQ(guarded_names.size(), 26u);
  EXPECT_EQ(command_table().size(), 26u);
  EXPECT_EQ(table_names, guarded_names);
  // Every command needs arguments, because the later tests call each one with them.
  for (const std::string& name : guarded_names) EXPECT_TRUE(valid_args().contains(name)) << name;
}

TEST(RoleTable, EveryRowCarriesItsRolesAsOneOfTheFourLists) {
  std::size_t unguarded = 0;
  for (const CommandRoles& entry : kCommandRoles) {
    SCOPED_TRACE(entry.command);
    EXPECT_TRUE(entry.command.ends_with("_command"));
    const CommandSpec* row = row_of(entry.command);
    ASSERT_NE(row, nullptr);
    // Stops this entry when guard presence differs, before `roles` is dereferenced below.
    ASSERT_EQ(row->roles.has_value(), entry.roles.has_value());
    if (!row->roles) {
      ++unguarded;
      continue;
    }
    // The rows share the four constant lists rather than own copies.
    EXPECT_EQ(row->roles->data(), entry.roles->data());
    // The same address and length mean the row uses exactly this list, not an equal copy.
    EXPECT_EQ(row->roles->size(), entry.roles->size());
  }
  // The eight nullopt rows above: login, logout, the two account-setup commands and the four
  // window commands.
  EXPECT_EQ(unguarded, 8u);
  EXPECT_EQ(row_of("nope_command"), nullptr);
  EXPECT_EQ(row_of("Get_ui_data_command"), nullptr);
}

// The cases people meet: what a guest, a user and an su may and may not do.
TEST(RoleTable, RolesAgainstNamedCommands) {
  struct Case {
    std::string_view command;
    std::string_view role;
    bool allowed;
  };
  const Case cases[] = {
      {"get_ui_data_command", "guest", true},
      {"select_db_command", "guest", true},
      {"browse_and_open_db_command", "guest", true},
      {"insert_row_command", "guest", false},
      {"import_mysql_command", "user", true},
      {"create_table_command", "user", false},
      {"get_all_users_command", "su", true},
      {"save_user_command", "su", false},
      {"delete_user_command", "admin", true},
      {"create_new_db_file_command", "su", true},
      {"alter_column_command", "user", false},
  };
  for (const Case& c : cases) {
    const CommandSpec* row = row_of(c.command);
    ASSERT_NE(row, nullptr) << c.command;
    ASSERT_TRUE(row->roles.has_value()) << c.command;
    // `role_is_allowed` is checked against the command table's own list, so this covers the real
    // guard data and not only kCommandRoles.
    EXPECT_EQ(role_is_allowed(c.role, *row->roles), c.allowed) << c.command << " for " << c.role;
  }
  // Each of the eight unguarded commands must have no roles in its table row.
  for (std::string_view open : {"verify_login_command", "logout_command", "check_if_system_is_empty_command",
                                "initialize_root_account_command", "app_minimize_command", "app_maximize_command",
                                "app_close_command", "app_drag_command"}) {
    const CommandSpec* row = row_of(open);
    ASSERT_NE(row, nullptr) << open;
    EXPECT_FALSE(row->roles.has_value()) << open;
  }
}

// Each command is run once with no session and once for each of the seven session roles, and every
// reply is checked against that command's allowed roles.
TEST(RoleTable, EveryCommandAnswersEverySessionAsItsAllowedRolesSay) {
  // An account in memory, so the root command refuses without hashing.
  CommandFixture h(accounts_of({account("root", "admin", "$2b$12$not-a-hash")}));
  for (const CommandRoles& entry : kCommandRoles) {
    const std::string name(entry.command);
    SCOPED_TRACE(name);
    const auto args = valid_args().find(name);
    ASSERT_NE(args, valid_args().end());
    // A missing row is recorded as a failure and then skipped, so the remaining commands still
    // run.
    if (!has_row(name)) {
      ADD_FAILURE() << name << " has no row in the command table";
      continue;
    }

    // With no session a guarded command must answer exactly kAuthRequired. An unguarded one must
    // not answer with any guard text.
    h.set_session(std::nullopt);
    CommandReply reply = h.call(name, args->second);
    if (entry.roles) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.payload, kAuthRequired);
    } else {
      EXPECT_FALSE(is_guard_text(reply.payload)) << reply.payload;
    }

    // The lookalikes "Admin", "administrator" and "" sit beside the four roles. The expected
    // result comes from `role_is_allowed`, so a guard that matches more loosely than that check
    // fails here.
    for (const std::string& role : kSessionRoles) {
      SCOPED_TRACE("role " + json(role).dump());
      // The user name stays "root" each time; only the role changes.
      const AuthenticatedSession session{"root", role};
      h.set_session(session);
      reply = h.call(name, args->second);
      if (entry.roles && !role_is_allowed(role, *entry.roles)) {
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.payload, kAccessDenied);
        EXPECT_EQ(h.session(), session);  // a refusal changes nothing
      } else {
        EXPECT_FALSE(is_guard_text(reply.payload)) << reply.payload;
      }
    }
  }
}

// After `poison` makes the session lock unusable, every guarded command must answer
// kAuthStateUnavailable and report failure.
TEST(RoleTable, AnUnusableSessionLockIsAnsweredByEveryGuard) {
  CommandFixture h;
  poison(h.state().session);
  for (const CommandRoles& entry : kCommandRoles) {
    const std::string name(entry.command);
    if (!entry.roles || !has_row(name)) continue;  // unguarded: fatal there
    SCOPED_TRACE(name);
    const CommandReply reply = h.call(name, valid_args().at(name));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, kAuthStateUnavailable);
  }
}

}  // namespace
}  // namespace tavin::testing
