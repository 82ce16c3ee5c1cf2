// The structure commands: create and delete tables, add, move and alter
// columns. Each changes memory, saves the whole workspace and undoes its
// change when the save fails or memory runs out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/app_state.h"
#include "commands/page_snapshot.h"
#include "commands/ui_data.h"

namespace tavin {

inline constexpr std::string_view kColumnCannotMove = "Column cannot be moved in that direction.";
inline constexpr std::string_view kTableOrColumnNotFound = "Table or column index not found";

// Creates an empty table and answers a snapshot that already shows it.
Result<Snapshot> create_table_command(AppState& state, const std::string& table_name,
                                      PageCopy page = {});

Status add_column_command(AppState& state, const std::string& table, const std::string& name,
                          const std::string& col_type, const std::string& length, const std::string& attribute);

Status delete_table_command(AppState& state, const std::string& table);

// Swaps the column at `index` with its neighbour: `direction` -1 is the one
// before, +1 the one after; anything else is refused.
Status move_column_command(AppState& state, const std::string& table, std::uint64_t index, std::int32_t direction);

// Replaces the column's definition; a new name moves the column's cells in
// every row to that name. A new name that another column bears is refused.
Status alter_column_command(AppState& state, const std::string& table, std::uint64_t col_index,
                            const std::string& new_name, const std::string& new_type, const std::string& new_length,
                            const std::string& new_attribute);

}  // namespace tavin
