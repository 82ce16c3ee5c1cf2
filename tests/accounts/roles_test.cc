#include "accounts/roles.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavin {
namespace {

void sign_in(SessionSlot& slot, std::string username, std::string role) {
  **slot.try_lock() = AuthenticatedSession{std::move(username), std::move(role)};
}

TEST(RoleIsAllowedTest, ComparesWholeRolesByteForByte) {
  EXPECT_TRUE(role_is_allowed("admin", kAdminOnly));
  EXPECT_TRUE(role_is_allowed("guest", kAnyRole));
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
  const std::vector<std::pair<AllowedRoles, bool Case::*>> lists = {
      {kAdminOnly, &Case::admin_only},
      {kAdminAndSu, &Case::admin_su},
      {kAdminSuAndUser, &Case::admin_su_user},
      {kAnyRole, &Case::any},
  };
  for (const Case& c : cases) {
    SessionSlot slot;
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
    auto after = slot.try_lock();
    ASSERT_TRUE(after);
    EXPECT_EQ(**after, (AuthenticatedSession{"  Ann Lee ", c.role}));
  }
}

TEST(RequireRoleTest, NoSessionAsksForALogin) {
  SessionSlot slot;
  for (AllowedRoles list : {kAdminOnly, kAdminAndSu, kAdminSuAndUser, kAnyRole}) {
    const Result<std::string> answer = require_role(slot, list);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "AUTH_REQUIRED: Please log in first.");
  }
  EXPECT_TRUE(slot.usable());
}

TEST(RequireRoleTest, UnusableSessionLockIsReportedNotFatal) {
  SessionSlot slot;
  sign_in(slot, "root", "admin");
  try {
    auto guard = slot.lock("session");
    throw std::runtime_error("failure while the session was held");
  } catch (const std::runtime_error&) {
  }
  const Result<std::string> answer = require_role(slot, kAnyRole);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Authentication state unavailable.");
}

TEST(CommandRoleTableTest, EveryCommandOnceWithOneOfTheFourLists) {
  const auto table = command_role_table();
  EXPECT_EQ(table.size(), 26u);
  std::set<std::string_view> names;
  std::size_t unguarded = 0;
  for (const CommandRoles& entry : table) {
    EXPECT_TRUE(names.insert(entry.command).second) << "twice: " << entry.command;
    EXPECT_TRUE(entry.command.ends_with("_command")) << entry.command;
    EXPECT_EQ(find_command_roles(entry.command), &entry);
    if (!entry.roles) {
      ++unguarded;
      continue;
    }
    // Guarded commands share the four constant lists rather than own copies.
    const auto* data = entry.roles->data();
    EXPECT_TRUE(data == kAdminOnly.data() || data == kAdminAndSu.data() || data == kAdminSuAndUser.data() ||
                data == kAnyRole.data())
        << entry.command;
  }
  EXPECT_EQ(unguarded, 8u);
  EXPECT_EQ(find_command_roles("nope_command"), nullptr);
  EXPECT_EQ(find_command_roles("Get_ui_data_command"), nullptr);
  EXPECT_FALSE(allowed_roles_for("nope_command").has_value());
}

// The cases people meet: what a guest, a user and an su may and may not do.
TEST(CommandRoleTableTest, RolesAgainstNamedCommands) {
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
    const auto roles = allowed_roles_for(c.command);
    ASSERT_TRUE(roles.has_value()) << c.command;
    EXPECT_EQ(role_is_allowed(c.role, *roles), c.allowed) << c.command << " for " << c.role;
  }
  for (std::string_view open : {"verify_login_command", "logout_command", "check_if_system_is_empty_command",
                                "initialize_root_account_command", "app_minimize_command", "app_maximize_command",
                                "app_close_command", "app_drag_command"}) {
    const CommandRoles* entry = find_command_roles(open);
    ASSERT_NE(entry, nullptr) << open;
    EXPECT_FALSE(entry->roles.has_value()) << open;
  }
}

}  // namespace
}  // namespace tavin
