// The four commands of the frameless window's own title bar. They check no
// role, take no lock and always answer null: a failed window operation is
// simply dropped.
#pragma once

#include "commands/app_handle.h"

namespace tavin {

void app_minimize_command(AppWindow& window);
// Maximised: restore; not maximised: maximise; unknown: leave it.
void app_maximize_command(AppWindow& window);
// Queued: the window closes after the page's call has resolved.
void app_close_command(AppWindow& window);
// The system's own move of the window, following the mouse.
void app_drag_command(AppWindow& window);

}  // namespace tavin
