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

std::span<const CommandSpec> command_table() {
  using namespace param;
  // One row per command: name, parameters in order, body.
  static const std::vector<CommandSpec> table = {
      command_row<get_ui_data_command>("get_ui_data_command", {state()}),
      command_row<select_db_command>("select_db_command", {state(), text("filename")}),
      command_row<browse_and_open_db_command>("browse_and_open_db_command", {app(), state()}),
      command_row<create_new_db_file_command>("create_new_db_file_command", {state(), text("filename")}),
      command_row<create_table_command>("create_table_command", {state(), text("tableName")}),
      command_row<add_column_command>("add_column_command", {state(), text("table"), text("name"), text("colType"), text("length"), text("attribute")}),
      command_row<delete_table_command>("delete_table_command", {state(), text("table")}),
      command_row<move_column_command>("move_column_command", {state(), text("table"), u64("index"), i32("direction")}),
      command_row<alter_column_command>("alter_column_command", {state(), text("table"), u64("colIndex"), text("newName"), text("newType"), text("newLength"), text("newAttribute")}),
      command_row<insert_row_command>("insert_row_command", {state(), text("table"), text("data")}),
      command_row<update_row_command>("update_row_command", {state(), text("table"), u64("index"), text("data")}),
      command_row<delete_row_command>("delete_row_command", {state(), text("table"), u64("index")}),
      command_row<verify_login_command>("verify_login_command", {state(), text("username"), text("password")}),
      command_row<logout_command>("logout_command", {state()}),
      command_row<check_if_system_is_empty_command>("check_if_system_is_empty_command", {app()}),
      command_row<initialize_root_account_command>("initialize_root_account_command", {app(), state(), text("username"), text("password")}),
      command_row<get_all_users_command>("get_all_users_command", {state()}),
      command_row<save_user_command>("save_user_command", {state(), text("username"), text("password"), text("role")}),
      command_row<reset_user_password_command>("reset_user_password_command", {state(), text("username"), text("password")}),
      command_row<update_user_role_command>("update_user_role_command", {state(), text("username"), text("role")}),
      command_row<delete_user_command>("delete_user_command", {state(), text("username")}),
      command_row<app_minimize_command>("app_minimize_command", {window()}),
      command_row<app_maximize_command>("app_maximize_command", {window()}),
      command_row<app_close_command>("app_close_command", {window()}),
      command_row<app_drag_command>("app_drag_command", {window()}),
      command_row<import_mysql_command>("import_mysql_command", {app(), state(), text("activeTable")}),
  };
  return table;
}

}  // namespace tavin
