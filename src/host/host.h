// The window host: one frameless window showing the embedded page in a web
// view, with the page's command bridge wired to the command layer. This is
// the only interface to GTK and WebKit; nothing else includes them.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "host/app_context.h"
#include "commands/app_handle.h"
#include "commands/app_state.h"
#include "commands/dispatcher.h"

namespace tavin {

struct HostHooks {
  // Runs once, after the window exists and before the page loads.
  std::function<Result<std::unique_ptr<AppState>>(AppHandle&)> setup;
  // Answers one bridge message, the JSON text the page's bridge posted.
  std::function<CommandReply(CommandContext&, std::string_view)> handle_message;
};

// Opens the window of `context` and runs the event loop until it closes.
// Returns the process's exit status: 0 when the window closed, 1 when it
// closed because the page could not be shown, 101 when the host could not
// start or the set-up step failed (the reason is on stderr).
int run_host(const ApplicationContext& context, const HostHooks& hooks);

}  // namespace tavin
