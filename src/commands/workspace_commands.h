// The commands that refresh the page and change which workspace file is
// open. Each answers a fresh snapshot.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/app_handle.h"
#include "commands/app_state.h"
#include "workspace/ui_data.h"

namespace tavin {

inline constexpr std::string_view kEngineStartLine = "TavinDB Crypto Core Engine initialized successfully.";
inline constexpr std::string_view kDialogCancelled = "Operation cancelled by user.";
inline constexpr std::string_view kDialogNotAPath = "Failed to resolve path buffer";
inline constexpr std::string_view kWorkspaceFilterName = "TavinDB Encrypted File";

// The page's refresh: writes the engine's start line into an empty audit
// log, and measures from before the database lock to after the tables text.
Result<UiData> get_ui_data_command(AppState& state);

// Opens the workspace `filename` of the data folder (a missing file opens
// as an empty workspace under that name).
Result<UiData> select_db_command(AppState& state, const std::string& filename);

// Opens the workspace file picked in the open-file dialog, wherever it is.
// No lock is held while the dialog is open.
Result<UiData> browse_and_open_db_command(AppHandle& app, AppState& state);

// Creates the empty workspace file `filename` in the data folder (never over
// anything that exists), saves the open workspace once more and switches to
// the new one. On any failure after the creation the new file is removed.
Result<UiData> create_new_db_file_command(AppState& state, const std::string& filename);

}  // namespace tavin
