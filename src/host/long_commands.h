// Which bridge messages start a command that can take long: one that opens a
// workspace or imports a dump (seconds for a large one) or checks or makes a
// password hash (a bcrypt round by design). Commands run on the main thread
// to their end, so while one of these runs the window shows the busy
// pointer.
#pragma once

#include <string_view>

namespace tavin::host {

// The command a bridge message names, as the page's bridge writes it
// ({"cmd":"NAME",...}); empty when the message has another form.
std::string_view command_name_of(std::string_view message);

// Whether the command `name` can take long enough to show the busy pointer.
bool is_long_command(std::string_view name);

}  // namespace tavin::host
