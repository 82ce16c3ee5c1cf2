// The one way in from the command bridge: find the command by name, take
// its arguments out of the JSON object, run its body, answer.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "commands/app_state.h"
#include "commands/command_table.h"

namespace tavin {

// What a command may reach from the host.
struct CommandContext {
  AppState& state;
  AppHandle& app;
  AppWindow& window;
  // What the page holds, as its bridge message said; set per message.
  PageCopy page = {};
};

// Runs the command `name` with the arguments given as a JSON text (the
// arguments object); nothing when no command has the name. A text that is
// no JSON object, or no JSON at all, counts as arguments that are not an
// object. The reply (CommandReply, in commands/command_table.h) is the body's
// answer or the argument step's rejection. Running out of memory anywhere
// in it is answered "Not enough memory to {what the command does}: nothing
// was changed." once the body has put back its change; the locks stay
// usable.
std::optional<CommandReply> dispatch_command(CommandContext& context, std::string_view name,
                                             std::string_view args_json);

// The same over another table (tests run the argument step on their own rows).
std::optional<CommandReply> dispatch_command(CommandContext& context, std::string_view name,
                                             std::string_view args_json, std::span<const CommandSpec> table);

// "Command {name} not found"
std::string command_not_found_text(std::string_view name);

// One bridge message, the JSON text {"cmd": NAME, "args": VALUE} that the
// page's bridge posts, with "generation": N and "view": {"table": T,
// "search": S, "limit": L} beside them when the page asks for its view of
// the workspace (commands/page_copy.h; a value of the wrong kind counts as
// none):
// dispatches it, answering unknown names with
// command_not_found_text and a message that is not such an object with a
// clear rejection text.
CommandReply handle_bridge_message(CommandContext& context, std::string_view message);

}  // namespace tavin
