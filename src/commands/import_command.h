// Importing a dump file into the open workspace: the user picks a file, the
// dump scanner collects one target table's columns and rows, and the whole
// workspace is saved once (or put back as it was when the save fails).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "import/sql_dump_parser.h"
#include "commands/app_handle.h"
#include "commands/app_state.h"
#include "commands/page_snapshot.h"
#include "commands/ui_data.h"

namespace tavin {

// Name of the target table when neither the page nor the file gives one.
inline constexpr std::string_view kDefaultImportTable = "big_data_pool";
// The created_at cell of every imported row that brings none of its own.
inline constexpr std::string_view kImportedCreatedAt = "2026-09-24 12:00:00";

// `text` with every ".tdb" removed (exact, case-sensitive).
std::string strip_tdb_extension(std::string_view text);

// The columns of a new target table when the file yields none.
std::vector<TdbColumn> default_import_columns();

// Puts the dump's rows into `table` under its own columns: each cell goes to
// the column named at its place in the statement's column list, or, for a
// statement without one, in its table's CREATE TABLE block (the table's own
// columns when the dump has no block of it). The cells are moved out of
// `dump`, so no cell text is copied, and each row's leftovers are freed as
// it is filled; nothing of the dump outlives the call.
void fill_imported_rows(TdbTable& table, ParsedDump dump);

// The import command: guard, dialog and file read holding no lock, then the
// parse, the fill and one save under the data lock. Running out of
// memory before the save took effect leaves the workspace as it was and
// says so; once the save took effect the answer is a success.
Result<Snapshot> import_mysql_command(AppHandle& app, AppState& state, const std::string& active_table,
                                      PageCopy page = {});

}  // namespace tavin
