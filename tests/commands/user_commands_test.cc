/*
 * Tests the account commands (listing, saving, password reset, role change and deletion) as root,
 * an admin session, over a team of five accounts also written to the store file. Two helpers check
 * each call: a refusal must give the exact error and leave the accounts, the store file and the
 * session untouched, and a success must answer null and leave the stored accounts equal to memory.
 * LastAdministrator swaps in a store with root as the only admin and a session whose name is no
 * account.
 */
#include "commands/user_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/roles.h"
#include "support/command_fixture.h"
#include "support/test_accounts.h"

namespace tavin::testing {
namespace {

using nlohmann::json;

const AuthenticatedSession kRoot{"root", "admin"};

// root and boss are administrators; the store holds exactly these.
UserMap team() {
  return accounts_of({account("root", "admin"), account("boss", "admin"), account("ann", "user"),
                      account("sue", "su"), account("gus", "guest")});
}

// A harness logged in as root over the team, with the store written.
class UserCommands : public ::testing::Test {
 protected:
  // The accounts go into memory and into the store file, so the file has a baseline for the
  // comparisons.
  explicit UserCommands(const UserMap& accounts = team()) : h(accounts, /*write_store=*/true) { h.set_session(kRoot); }

  // Runs a command that must refuse with `error` and change nothing at all.
  void expect_refusal(std::string_view command, const json& args, std::string_view error) {
    // Memory, file bytes and session are captured first, so any partial change a refused command
    // leaves shows up.
    const UserMap before = h.accounts();
    const std::string store_before = read_file(h.store_path());
    const std::optional<AuthenticatedSession> session_before = h.session();
    const CommandReply reply = h.call(command, args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, error);
    EXPECT_EQ(h.accounts(), before);
    EXPECT_EQ(read_file(h.store_path()), store_before);
    EXPECT_EQ(h.session(), session_before);
  }

  // Runs a command that must succeed; the store then holds memory exactly
  // and the session is as it was.
  void expect_success(std::string_view command, const json& args) {
    const std::optional<AuthenticatedSession> session_before = h.session();
    const CommandReply reply = h.call(command, args);
    EXPECT_TRUE(reply.ok) << reply.payload;
    EXPECT_EQ(reply.payload, "null");
    // Reading the store back must give memory exactly, which shows the change was written.
    EXPECT_EQ(h.stored_accounts(), h.accounts());
    EXPECT_EQ(h.session(), session_before);
  }

  CommandFixture h;
};

TEST_F(UserCommands, ListsEveryAccountForAdminAndSu) {
  for (const char* role : {"admin", "su"}) {
    SCOPED_TRACE(role);
    // The name x is no account; only the role decides whether listing is allowed.
    h.set_session(AuthenticatedSession{"x", role});
    const CommandReply reply = h.call("get_all_users_command");
    ASSERT_TRUE(reply.ok) << reply.payload;
    std::vector<std::pair<std::string, std::string>> listed;
    for (const json& entry : json::parse(reply.payload)) {
      // Each entry holds exactly username and role.
      EXPECT_EQ(entry.size(), 2u);  // never the hash
      listed.emplace_back(entry.at("username"), entry.at("role"));
    }
    // Sorted because the order of the listing is not checked.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                          {"ann", "user"}, {"boss", "admin"}, {"gus", "guest"}, {"root", "admin"}, {"sue", "su"}}));
  }
}

TEST_F(UserCommands, SaveUserRefusesBadDataAndTakenNames) {
  struct Case {
    std::string name, password, role;
    std::string_view error;
  };
  // Blank-only names (an em space among them), an empty password, roles that differ by case or a
  // trailing space or are unknown, and names with a comma or a newline are all invalid. A taken
  // name is reported even with a zero-byte password, so that check comes before hashing.
  const std::vector<Case> cases = {
      {"", "pw", "user", kInvalidAccountData},
      {" \t\u2003", "pw", "user", kInvalidAccountData},
      {"new", "", "user", kInvalidAccountData},
      {"new", "pw", "Admin", kInvalidAccountData},
      {"new", "pw", "administrator", kInvalidAccountData},
      {"new", "pw", "user ", kInvalidAccountData},
      {"new", "pw", "", kInvalidAccountData},
      // The store's lines cannot hold these: refused, never stored.
      {"new,name", "pw", "user", kInvalidAccountData},
      {"new\n", "pw", "user", kInvalidAccountData},
      {"x\n[USER]=forged,hash,admin", "pw", "guest", kInvalidAccountData},
      {"ann", "pw", "user", kUsernameTaken},
      {"ann", std::string("p\0w", 3), "user", kUsernameTaken},
  };
  for (const Case& c : cases) {
    // Name and role are shown JSON-escaped, so control characters in them can be seen in a
    // failure.
    SCOPED_TRACE(json(c.name).dump() + " " + json(c.role).dump());
    expect_refusal("save_user_command", {{"username", c.name}, {"password", c.password}, {"role", c.role}},
                   c.error);
  }
  const std::string zero_byte("p\0w", 3);
  // With a free name, a password holding a zero byte fails at hashing, and the reply is the
  // hasher's own error.
  expect_refusal("save_user_command", {{"username", "new"}, {"password", zero_byte}, {"role", "user"}},
                 hash_password(zero_byte).error());
}

TEST_F(UserCommands, SaveUserAddsTheAccountAsGiven) {
  // Differs from "ann" by case and blanks; a carriage return is storable; a
  // password of blanks is no empty password.
  const std::string name = " ANN\r";
  expect_success("save_user_command", {{"username", name}, {"password", "   "}, {"role", "guest"}});
  const UserMap accounts = h.accounts();
  ASSERT_EQ(accounts.size(), team().size() + 1);
  const TdbUser& added = accounts.at(name);
  EXPECT_EQ(added.username, name);
  EXPECT_EQ(added.role, "guest");
  EXPECT_TRUE(verify_password("   ", added.password_hash));
  // The existing "ann" is untouched.
  EXPECT_EQ(accounts.at("ann"), team().at("ann"));
}

TEST_F(UserCommands, ResetPasswordHashesFirstThenLooksUp) {
  const std::string zero_byte("p\0w", 3);
  // The zero-byte password fails at hashing before "ghost" is looked up, so the hash error is what
  // comes back.
  expect_refusal("reset_user_password_command", {{"username", "ghost"}, {"password", zero_byte}},
                 hash_password(zero_byte).error());
  expect_refusal("reset_user_password_command", {{"username", "ghost"}, {"password", "pw"}}, kUserNotFound);
}

TEST_F(UserCommands, ResetPasswordAcceptsTheEmptyPassword) {
  // Reset takes an empty password, which save refuses.
  expect_success("reset_user_password_command", {{"username", "ann"}, {"password", ""}});
  const TdbUser ann = h.accounts().at("ann");
  EXPECT_TRUE(verify_password("", ann.password_hash));
  // The new hash differs from the one the team was given for kPassword.
  EXPECT_NE(ann.password_hash, hash_of(kPassword));
  EXPECT_EQ(ann.role, "user");
}

TEST_F(UserCommands, UpdateRoleChecksTheRoleBeforeTakingTheLock) {
  poison(h.state().data);  // a lock taken would end the process
  // None of these is a valid role, so each is refused before any lock is taken.
  for (const char* role : {"Admin", "", "root"}) {
    const CommandReply reply = h.call("update_user_role_command", {{"username", "ghost"}, {"role", role}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, kInvalidAccountRole);
  }
}

TEST_F(UserCommands, UpdateRoleRules) {
  // root is the acting administrator and may not change its own role away from admin.
  expect_refusal("update_user_role_command", {{"username", "root"}, {"role", "su"}}, kCannotDemoteSelf);
  expect_refusal("update_user_role_command", {{"username", "ghost"}, {"role", "su"}}, kUserNotFound);

  // The acting administrator keeping "admin" is no change, and is written.
  std::filesystem::remove(h.store_path());
  // The store file is removed first, so this success shows the write recreated it with memory's
  // content.
  expect_success("update_user_role_command", {{"username", "root"}, {"role", "admin"}});

  // With two administrators the other one may be demoted; then it is the last.
  expect_success("update_user_role_command", {{"username", "boss"}, {"role", "guest"}});
  // Only the role changes; the password hash stays as it was.
  EXPECT_EQ(h.accounts().at("boss").role, "guest");
  EXPECT_EQ(h.accounts().at("boss").password_hash, hash_of(kPassword));
  expect_success("update_user_role_command", {{"username", "ann"}, {"role", "su"}});
  EXPECT_EQ(h.accounts().at("ann").role, "su");
}

// The session is a copy taken at login: its name need not be an account, and
// the accounts may have lost administrators since.
class LastAdministrator : public UserCommands {
 protected:
  // Only root is an administrator, and the session is named "former", which is no account.
  LastAdministrator() : UserCommands(accounts_of({account("root", "admin"), account("ann", "user")})) {
    h.set_session(AuthenticatedSession{"former", "admin"});
  }
};

TEST_F(LastAdministrator, CannotBeDemotedOrDeleted) {
  for (const char* role : {"su", "user", "guest"}) {
    // Any role other than admin for root would leave no administrator, so each is refused, as is
    // deleting root.
    expect_refusal("update_user_role_command", {{"username", "root"}, {"role", role}}, kLastAdministrator);
  }
  expect_refusal("delete_user_command", {{"username", "root"}}, kLastAdministrator);
  // Keeping admin is allowed, and a non-administrator may still be deleted.
  expect_success("update_user_role_command", {{"username", "root"}, {"role", "admin"}});
  expect_success("delete_user_command", {{"username", "ann"}});
  EXPECT_EQ(h.accounts(), accounts_of({account("root", "admin")}));
}

TEST_F(UserCommands, DeleteUserRules) {
  // Never the acting administrator's own account, other administrators or not.
  expect_refusal("delete_user_command", {{"username", "root"}}, kCannotDeleteSelf);
  // Lookup is case-sensitive: "Root" is not found rather than refused as self.
  expect_refusal("delete_user_command", {{"username", "Root"}}, kUserNotFound);
  expect_refusal("delete_user_command", {{"username", "ghost"}}, kUserNotFound);

  // Another administrator may be deleted, since root remains one.
  expect_success("delete_user_command", {{"username", "boss"}});
  EXPECT_FALSE(h.accounts().contains("boss"));
  expect_success("delete_user_command", {{"username", "gus"}});
  EXPECT_EQ(h.accounts().size(), team().size() - 2);
  // Even after the deletions root still cannot delete itself.
  expect_refusal("delete_user_command", {{"username", "root"}}, kCannotDeleteSelf);
}

TEST_F(UserCommands, AFailedStoreWritePutsMemoryBack) {
  // Every store write fails at its rename, so each of the four commands must give back memory,
  // file and session as they were.
  FailingStoreRename failing;
  ScopedFileSteps steps(failing);
  const std::string failed = failed_store_write_text();
  expect_refusal("save_user_command", {{"username", "new"}, {"password", "pw"}, {"role", "user"}}, failed);
  expect_refusal("reset_user_password_command", {{"username", "ann"}, {"password", "pw"}}, failed);
  expect_refusal("update_user_role_command", {{"username", "ann"}, {"role", "guest"}}, failed);
  expect_refusal("delete_user_command", {{"username", "boss"}}, failed);
  // After the four failures the accounts equal the team exactly.
  EXPECT_EQ(h.accounts(), team());
}

}  // namespace
}  // namespace tavin::testing
