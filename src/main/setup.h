// Start-up's set-up step: the data folder, the key setting, the older
// account store, and the shared state with no workspace open.
#pragma once

#include <memory>

#include "base/result.h"
#include "commands/app_handle.h"
#include "commands/app_state.h"

namespace tavin {

// Runs once, after the window exists and before any command. The error is
// the failing step's text; the host prints
// "Failed to setup app: error encountered during setup hook: " + text.
Result<std::unique_ptr<AppState>> setup_application(AppHandle& app);

}  // namespace tavin
