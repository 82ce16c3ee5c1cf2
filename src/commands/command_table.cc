/*
 * Builds the application's single command table and finds rows in it by name. Each row comes from
 * command_row, which checks the listed parameter kinds against the body's signature and aborts on
 * a mismatch, so the table's first build stops the program before any command runs with a bad row.
 * The dispatcher reads a row's parameters to take the arguments, then applies the row's roles as
 * the guard, then calls its body.
 */
#include "commands/command_table.h"

#include "commands/first_run_commands.h"
#include "commands/login_commands.h"
#include "commands/user_commands.h"
#include "commands/import_command.h"
#include "commands/window_commands.h"
#include "commands/row_commands.h"
#include "commands/table_commands.h"
#include "commands/workspace_commands.h"

namespace tavin {

// Built once, on the first call, as a function-local static: the language makes that first
// construction thread-safe, and every row's check runs then. Rows whose body takes the acting user
// (update_user_role_command, delete_user_command) carry roles, because command_row refuses
// acting_user() in a row without a guard.
std::span<const CommandSpec> command_table() {
  using namespace param;
  // One row per command: name, parameters in order, the roles that may run it.
  // Each command that answers a snapshot takes what the page's bridge says
  // the page holds, and answers in the page's form when it says (page_snapshot.h).
  static const std::vector<CommandSpec> table = {
      command_row<get_ui_data_command>("get_ui_data_command", {state(), page_copy()}, kAnyRole),
      command_row<select_db_command>("select_db_command", {state(), text("filename"), page_copy()}, kAnyRole),
      command_row<browse_and_open_db_command>("browse_and_open_db_command", {app(), state(), page_copy()}, kAnyRole),
      command_row<create_new_db_file_command>("create_new_db_file_command", {state(), text("filename"), page_copy()}, kAdminAndSu),
      command_row<create_table_command>("create_table_command", {state(), text("tableName"), page_copy()}, kAdminAndSu),
      command_row<add_column_command>("add_column_command", {state(), text("table"), text("name"), text("colType"), text("length"), text("attribute")}, kAdminAndSu),
      command_row<delete_table_command>("delete_table_command", {state(), text("table")}, kAdminAndSu),
      command_row<move_column_command>("move_column_command", {state(), text("table"), u64("index"), i32("direction")}, kAdminAndSu),
      command_row<alter_column_command>("alter_column_command", {state(), text("table"), u64("colIndex"), text("newName"), text("newType"), text("newLength"), text("newAttribute")}, kAdminAndSu),
      command_row<insert_row_command>("insert_row_command", {state(), text("table"), text("data")}, kAdminSuAndUser),
      command_row<update_row_command>("update_row_command", {state(), text("table"), u64("index"), text("data")}, kAdminSuAndUser),
      command_row<delete_row_command>("delete_row_command", {state(), text("table"), u64("index")}, kAdminSuAndUser),
      command_row<verify_login_command>("verify_login_command", {state(), text("username"), text("password")}, kUnguarded),
      command_row<logout_command>("logout_command", {state()}, kUnguarded),
      command_row<check_if_system_is_empty_command>("check_if_system_is_empty_command", {state()}, kUnguarded),
      command_row<initialize_root_account_command>("initialize_root_account_command", {state(), text("username"), text("password")}, kUnguarded),
      command_row<get_all_users_command>("get_all_users_command", {state()}, kAdminAndSu),
      command_row<save_user_command>("save_user_command", {state(), text("username"), text("password"), text("role")}, kAdminOnly),
      command_row<reset_user_password_command>("reset_user_password_command", {state(), text("username"), text("password")}, kAdminOnly),
      command_row<update_user_role_command>("update_user_role_command", {state(), acting_user(), text("username"), text("role")}, kAdminOnly),
      command_row<delete_user_command>("delete_user_command", {state(), acting_user(), text("username")}, kAdminOnly),
      command_row<app_minimize_command>("app_minimize_command", {window()}, kUnguarded),
      command_row<app_maximize_command>("app_maximize_command", {window()}, kUnguarded),
      command_row<app_close_command>("app_close_command", {window()}, kUnguarded),
      command_row<app_drag_command>("app_drag_command", {window()}, kUnguarded),
      command_row<import_mysql_command>("import_mysql_command", {app(), state(), text("activeTable"), page_copy()}, kAdminSuAndUser),
  };
  // The span views the static vector, which lives until the program ends, so callers may keep it
  // and pointers to its rows.
  return table;
}

// A linear scan in table order: the first row with the name wins, so a later row with the same
// name is never reached. An empty or unknown name gives nullptr.
const CommandSpec* find_command_row(std::string_view name, std::span<const CommandSpec> table) {
  for (const CommandSpec& row : table) {
    if (row.name == name) return &row;
  }
  // On the bridge path this answers command_not_found_text; dispatch_command answers nothing.
  return nullptr;
}

}  // namespace tavin
