// The commands that refresh the page and change which workspace file is
// open. Each answers a fresh snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/app_handle.h"
#include "commands/app_state.h"
#include "commands/dialog_choice.h"
#include "commands/page_snapshot.h"
#include "commands/ui_data.h"

namespace tavin {

inline constexpr std::string_view kEngineStartLine = "TavinDB Crypto Core Engine initialized successfully.";
inline constexpr std::string_view kWorkspaceFilterName = "TavinDB Encrypted File";

// The page's refresh: writes the engine's start line into an empty audit
// log, and measures from before the data lock to after the tables text.
// Given the page's view, answers with it (commands/page_snapshot.h).
Result<Snapshot> get_ui_data_command(AppState& state, PageCopy page = {});

// Opens the workspace `filename` of the data folder (a missing file opens
// as an empty workspace under that name).
// Each command that answers a snapshot answers with the page's view when
// given it.
Result<Snapshot> select_db_command(AppState& state, const std::string& filename,
                                   PageCopy page = {});

// Opens the workspace file picked in the open-file dialog, wherever it is.
// No lock is held while the dialog is open.
Result<Snapshot> browse_and_open_db_command(AppHandle& app, AppState& state,
                                            PageCopy page = {});

// Creates the empty workspace file `filename` in the data folder (never over
// anything that exists), saves the open workspace once more and switches to
// the new one. On any failure after the creation the new file is removed.
Result<Snapshot> create_new_db_file_command(AppState& state, const std::string& filename,
                                            PageCopy page = {});

}  // namespace tavin
