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
// log, and measures from before the database lock to after the tables text.
// Given the generation the page holds, answers in the page's form; the
// rows asked for go with it when the page's copy is current.
Result<Snapshot> get_ui_data_command(AppState& state, PageCopy page = {},
                                     const std::optional<std::string>& rows_table = std::nullopt,
                                     std::optional<std::uint64_t> rows_from = std::nullopt);

// Opens the workspace `filename` of the data folder (a missing file opens
// as an empty workspace under that name).
// Each command that answers a snapshot answers in the page's form when
// given the generation the page holds.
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
