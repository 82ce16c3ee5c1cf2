// The one way in from the command bridge: find the command by name, take
// its arguments out of the JSON object, run its body, answer.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "main/app_handle.h"
#include "main/app_state.h"

namespace tavin {

// What a command may reach from the host.
struct CommandContext {
  AppState& state;
  AppHandle& app;
  AppWindow& window;
};

// The answer to the page: when `ok`, `payload` is the result's JSON text
// (the page's promise resolves with it parsed); otherwise `payload` is the
// rejection text, which the page receives unchanged as a plain string.
struct CommandReply {
  bool ok = false;
  std::string payload;
};

// Runs the command `name` with `args`; nothing when no command has the name.
std::optional<CommandReply> dispatch_command(CommandContext& context, std::string_view name,
                                             const nlohmann::json& args);

// "Command {name} not found"
std::string command_not_found_text(std::string_view name);

// One bridge message, the JSON text {"cmd": NAME, "args": VALUE} that the
// page's bridge posts: dispatches it, answering unknown names with
// command_not_found_text and a message that is not such an object with a
// clear rejection text.
CommandReply handle_bridge_message(CommandContext& context, std::string_view message);

}  // namespace tavin
