// The dump scanner behind the import: a line scanner with fixed rules, not
// an SQL parser. It knows CREATE TABLE blocks and INSERT INTO lines, reads
// every line on its own (apart from whether a CREATE TABLE block is open),
// ignores every line it does not recognise and never fails. Its odd results
// for dumps that do not fit the rules are part of its contract: stored
// workspaces and the page rely on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/model.h"

namespace tavin {

struct ParsedDump {
  // The start value, replaced by the name of every CREATE TABLE line that
  // yields one and, while empty, by the table name of an INSERT INTO line.
  std::string target_table;
  // One per column line of every CREATE TABLE block, in file order.
  std::vector<TdbColumn> columns_to_create;
  // The column list of the first INSERT INTO line that yields one.
  std::vector<std::string> insert_column_names;
  // The value rows of every INSERT INTO line; each holds at least one cell.
  std::vector<std::vector<std::string>> rows_to_insert;

  bool operator==(const ParsedDump&) const = default;
};

// Scans `text` (UTF-8; a malformed byte reads as U+FFFD) line by line.
ParsedDump parse_sql_dump(std::string_view text, std::string target_table);

// The table name of a trimmed CREATE TABLE line ("CREATE TABLE" in any ASCII
// case, an optional IF NOT EXISTS, the last part of a dotted name without
// surrounding quotes or brackets), or nothing.
std::optional<std::string> parse_create_table_name(std::string_view trimmed_line);

}  // namespace tavin
