#include "main/command_table.h"

#include "main/window_commands.h"

namespace tavin {

std::span<const CommandSpec> command_table() {
  using namespace param;
  // One row per command: name, parameters in order, body.
  static const std::vector<CommandSpec> table = {
      command_row<app_minimize_command>("app_minimize_command", {window()}),
      command_row<app_maximize_command>("app_maximize_command", {window()}),
      command_row<app_close_command>("app_close_command", {window()}),
      command_row<app_drag_command>("app_drag_command", {window()}),
  };
  return table;
}

}  // namespace tavin
