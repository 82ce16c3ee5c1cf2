/*
 * Tests the role guard. role_is_allowed matches a role against an allowed list by its exact bytes.
 * require_role reads the signed-in session from a SessionSlot and returns one of four answers: the
 * username when the role is in the list, an access-denied error when it is not, a login request
 * when no one is signed in, and an unavailable-state error once an exception has been thrown while
 * the slot's lock was held. sign_in fills the slot through lock_if_usable before the checks, and
 * the tests lock it again afterward to show the guard left it free and unchanged.
 */
#include "accounts/roles.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavin {
namespace {

// lock_if_usable yields an optional guard: the first * opens the optional and the second reaches
// the session. The guard is a temporary, so it goes away at the end of this statement.
void sign_in(SessionSlot& slot, std::string username, std::string role) {
  **slot.lock_if_usable() = AuthenticatedSession{std::move(username), std::move(role)};
}

TEST(RoleIsAllowedTest, ComparesWholeRolesByteForByte) {
  EXPECT_TRUE(role_is_allowed("admin", kAdminOnly));
  EXPECT_TRUE(role_is_allowed("guest", kAnyRole));
  // Case, surrounding blanks, longer or shorter names and a carriage return all fail even against
  // the widest list, so no trimming or case folding is done.
  for (std::string_view role : {"Admin", "administrator", "admin ", " admin", "", "adm", "su\r"}) {
    EXPECT_FALSE(role_is_allowed(role, kAnyRole)) << '"' << role << '"';
  }
}

// Which role passes which list: each row is one role, each column one list.
TEST(RequireRoleTest, EachRoleAgainstEachList) {
  struct Case {
    std::string role;
    bool admin_only, admin_su, admin_su_user, any;
  };
  const std::vector<Case> cases = {
      {"admin", true, true, true, true},
      {"su", false, true, true, true},
      {"user", false, false, true, true},
      {"guest", false, false, false, true},
      {"Admin", false, false, false, false},
      {"administrator", false, false, false, false},
      {"", false, false, false, false},
  };
  // Pairs each list with the Case column that holds its expected answer, which is read through the
  // pointer to member below.
  const std::vector<std::pair<AllowedRoles, bool Case::*>> lists = {
      {kAdminOnly, &Case::admin_only},
      {kAdminAndSu, &Case::admin_su},
      {kAdminSuAndUser, &Case::admin_su_user},
      {kAnyRole, &Case::any},
  };
  for (const Case& c : cases) {
    SessionSlot slot("session");
    // Blanks at both ends let the check below show that require_role returns the name untouched.
    sign_in(slot, "  Ann Lee ", c.role);
    for (std::size_t i = 0; i < lists.size(); ++i) {
      SCOPED_TRACE("role \"" + c.role + "\", list " + std::to_string(i));
      const Result<std::string> answer = require_role(slot, lists[i].first);
      if (c.*lists[i].second) {
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer.value(), "  Ann Lee ") << "the name exactly, blanks included";
      } else {
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), "ACCESS_DENIED: Your account does not have permission for this operation.");
      }
    }
    // The guard changes nothing and lets go of the lock.
    auto after = slot.lock_if_usable();
    ASSERT_TRUE(after);
    EXPECT_EQ(**after, (AuthenticatedSession{"  Ann Lee ", c.role}));
  }
}

TEST(RequireRoleTest, NoSessionAsksForALogin) {
  SessionSlot slot("session");
  for (AllowedRoles list : {kAdminOnly, kAdminAndSu, kAdminSuAndUser, kAnyRole}) {
    const Result<std::string> answer = require_role(slot, list);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "AUTH_REQUIRED: Please log in first.");
  }
  // The refusals leave the lock usable.
  EXPECT_TRUE(slot.lock_if_usable().has_value());
}

TEST(RequireRoleTest, UnusableSessionLockIsReportedNotFatal) {
  SessionSlot slot("session");
  sign_in(slot, "root", "admin");
  // An exception is thrown while the guard is held, and after that require_role must answer with
  // an error rather than throw.
  try {
    auto guard = slot.lock();
    throw std::runtime_error("failure while the session was held");
  } catch (const std::runtime_error&) {
  }
  const Result<std::string> answer = require_role(slot, kAnyRole);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Authentication state unavailable.");
}

}  // namespace
}  // namespace tavin
