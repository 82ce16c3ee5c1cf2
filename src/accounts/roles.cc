#include "accounts/roles.h"

#include <algorithm>
#include <array>

namespace tavin {

bool role_is_allowed(std::string_view role, AllowedRoles allowed) {
  return std::find(allowed.begin(), allowed.end(), role) != allowed.end();
}

Result<std::string> require_role(SessionSlot& session, AllowedRoles allowed) {
  auto guard = session.try_lock();
  if (!guard) return make_error(std::string(kAuthStateUnavailable));
  const std::optional<AuthenticatedSession>& current = **guard;
  if (!current) return make_error(std::string(kAuthRequired));
  if (!role_is_allowed(current->role, allowed)) return make_error(std::string(kAccessDenied));
  return current->username;
}

namespace {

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

}  // namespace

std::span<const CommandRoles> command_role_table() { return kCommandRoles; }

const CommandRoles* find_command_roles(std::string_view command) {
  for (const CommandRoles& entry : kCommandRoles) {
    if (entry.command == command) return &entry;
  }
  return nullptr;
}

std::optional<AllowedRoles> allowed_roles_for(std::string_view command) {
  const CommandRoles* entry = find_command_roles(command);
  if (!entry) return std::nullopt;
  return entry->roles;
}

}  // namespace tavin
