#include "commands/login_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "accounts/roles.h"
#include "support/command_fixture.h"
#include "support/test_accounts.h"

namespace tavin::testing {
namespace {

using nlohmann::json;

const AuthenticatedSession kRootSession{"root", "admin"};

UserMap login_accounts() {
  return accounts_of({
      account("root", "admin"),
      account("ann", "user"),
      account("odd", "Admin"),                    // not one of the four roles
      account("plain", "guest", "not a bcrypt"),  // can never log in
  });
}

json login_args(const std::string& name, const std::string& password) {
  return {{"username", name}, {"password", password}};
}

TEST(VerifyLogin, OpensTheSessionAndAnswersTheRoleAsStored) {
  CommandFixture h(login_accounts());
  CommandReply reply = h.call("verify_login_command", login_args("ann", kPassword));
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(json::parse(reply.payload), "user");
  EXPECT_EQ(h.session(), (AuthenticatedSession{"ann", "user"}));

  // A second login replaces the session, even with a role no guard admits.
  reply = h.call("verify_login_command", login_args("odd", kPassword));
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(json::parse(reply.payload), "Admin");
  EXPECT_EQ(h.session(), (AuthenticatedSession{"odd", "Admin"}));
  EXPECT_EQ(h.call("get_ui_data_command").payload, kAccessDenied);

  // Neither lock is left held, and the accounts and the store are untouched.
  EXPECT_EQ(h.accounts(), login_accounts());
  EXPECT_FALSE(std::filesystem::exists(h.store_path()));
}

TEST(VerifyLogin, EveryRefusalAnswersNoneAndEndsTheOpenSession) {
  struct Case {
    const char* why;
    std::string name;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"wrong password", "ann", "correct horse "},
      {"name in another case", "ANN", kPassword},
      {"leading blank", " ann", kPassword},
      {"trailing blank", "ann ", kPassword},
      {"no such account", "ghost", kPassword},
      {"empty name", "", kPassword},
      {"stored hash is no bcrypt text, typed as it is", "plain", "not a bcrypt"},
  };
  CommandFixture h(login_accounts());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    h.set_session(kRootSession);
    CommandReply reply = h.call("verify_login_command", login_args(c.name, c.password));
    ASSERT_TRUE(reply.ok);  // never an error
    EXPECT_EQ(json::parse(reply.payload), "none");
    EXPECT_EQ(h.session(), std::nullopt);
    EXPECT_EQ(h.call("get_ui_data_command").payload, kAuthRequired);
  }
  EXPECT_EQ(h.accounts(), login_accounts());
}

// Timing is left to the benchmark; here the hasher's rounds show that a
// name no account has goes through the same check as a wrong password.
TEST(VerifyLogin, UnknownNameCostsTheSameCheckAsAWrongPassword) {
  CommandFixture h(login_accounts());
  const auto rounds_for = [&](const std::string& name, const std::string& password) {
    const std::uint64_t before = bcrypt_rounds_done();
    EXPECT_EQ(json::parse(h.call("verify_login_command", login_args(name, password)).payload), "none");
    return bcrypt_rounds_done() - before;
  };
  const std::uint64_t wrong_password = rounds_for("ann", "wrong");
  EXPECT_EQ(wrong_password, std::uint64_t{1} << kPasswordCost);
  EXPECT_EQ(rounds_for("ghost", "wrong"), wrong_password);
  EXPECT_EQ(rounds_for("ANN", kPassword), wrong_password);
}

TEST(Logout, EmptiesTheSessionWhetherOrNotOneIsOpen) {
  CommandFixture h(login_accounts());
  h.set_session(kRootSession);
  EXPECT_EQ(h.call("logout_command").payload, "null");
  EXPECT_EQ(h.session(), std::nullopt);
  EXPECT_EQ(h.call("get_ui_data_command").payload, kAuthRequired);

  CommandReply again = h.call("logout_command", {{"anything", 1}});
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.payload, "null");
  EXPECT_EQ(h.session(), std::nullopt);
}

TEST(Logout, TakesNoDataLock) {
  CommandFixture h(login_accounts());
  h.set_session(kRootSession);
  poison(h.state().data);
  EXPECT_EQ(h.call("logout_command").payload, "null");
  EXPECT_EQ(h.session(), std::nullopt);
}

// An unusable lock is fatal: no answer is given, the process ends.
using LoginDeathTest = ::testing::Test;

TEST_F(LoginDeathTest, UnusableLocksEndTheProcess) {
  CommandFixture h(login_accounts());
  EXPECT_DEATH(
      {
        poison(h.state().session);
        logout_command(h.state());
      },
      "session lock is unusable");
  // The data lock comes first, so it is the one reported (as "the database
  // lock", its fatal message's name) when both are unusable.
  EXPECT_DEATH(
      {
        poison(h.state().session);
        poison(h.state().data);
        verify_login_command(h.state(), "ghost", "x");
      },
      "database lock is unusable");
  EXPECT_DEATH(
      {
        poison(h.state().session);
        verify_login_command(h.state(), "ghost", "x");
      },
      "session lock is unusable");
  EXPECT_DEATH(
      {
        poison(h.state().session);
        verify_login_command(h.state(), "ann", kPassword);
      },
      "session lock is unusable");
}

}  // namespace
}  // namespace tavin::testing
