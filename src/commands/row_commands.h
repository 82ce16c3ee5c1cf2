// The row commands: append a row under the column attribute rules, replace
// a row, remove a row. Each saves the whole workspace and undoes its change
// when the save fails or memory runs out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/app_state.h"
#include "workspace/model.h"

namespace tavin {

inline constexpr std::string_view kRowParseFailed = "TavinDB Error: Failed to parse incoming row JSON data.";
inline constexpr std::string_view kInsertTableNotFound = "Table not found";
inline constexpr std::string_view kRowUpdateFailed = "Row update failed";
inline constexpr std::string_view kRowDeletionFailed = "Row deletion failed";

// A row text: one JSON object whose values are all strings, white space
// around it allowed; a repeated key keeps its later value. Nothing for any
// other text.
std::optional<Row> parse_row_json(std::string_view text);

// The number an AUTO_INCREMENT cell counts as: an optional '+' and one or
// more ASCII digits, at most the largest 64-bit unsigned value.
std::optional<std::uint64_t> parse_auto_increment(std::string_view cell);

// Appends the row `data` to `table` after the attributes filled or checked
// its cells, in column order.
Status insert_row_command(AppState& state, const std::string& table, const std::string& data);

// Replaces the row at `index` by `data` as a whole; no attribute runs.
Status update_row_command(AppState& state, const std::string& table, std::uint64_t index, const std::string& data);

// Removes the row at `index`; the later rows move up one place.
Status delete_row_command(AppState& state, const std::string& table, std::uint64_t index);

}  // namespace tavin
