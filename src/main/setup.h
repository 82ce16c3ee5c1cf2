// Start-up's set-up step: the data folder, the key setting, the older
// account store, and the shared state with no workspace open.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "commands/app_handle.h"
#include "commands/app_state.h"

namespace tavin {

// The file in the data folder whose lock a running program holds, and
// which holds that program's process id.
inline constexpr std::string_view kDataFolderLockName = "tavindb.lock";

// Runs once, after the window exists and before any command. The error is
// the failing step's text; the host prints
// "Failed to setup app: error encountered during setup hook: " + text.
// A data folder whose lock another program holds stops the start with
// "The data folder DIR is in use by another TavinDB Studio (process PID)."
// (without the process when its id cannot be read); a lock file that is a
// link, a folder or anything but a file of its own, with
// "Could not lock the data folder DIR: the lock file PATH is not a file of
// its own (...); remove it and start again", nothing written. The state
// holds the lock for as long as it lives.
Result<std::unique_ptr<AppState>> setup_application(AppHandle& app);

}  // namespace tavin
