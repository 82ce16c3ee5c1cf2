/*
 * Maps the title bar's commands one to one onto the window's operations; only maximise reads state
 * first, toggling on what is_maximized answers.
 */
#include "commands/window_commands.h"

#include <optional>

namespace tavin {

void app_minimize_command(AppWindow& window) { window.minimize(); }

void app_maximize_command(AppWindow& window) {
  const std::optional<bool> maximized = window.is_maximized();
  if (!maximized) return;
  if (*maximized) {
    window.unmaximize();
  } else {
    window.maximize();
  }
}

void app_close_command(AppWindow& window) { window.request_close(); }

void app_drag_command(AppWindow& window) { window.start_dragging(); }

}  // namespace tavin
