// The dump scanner behind the import: a line scanner with fixed rules, not
// an SQL parser. It knows CREATE TABLE blocks and INSERT INTO statements,
// reads every line on its own (apart from whether a CREATE TABLE block is
// open, and whether the dump has turned backslash escapes off), ignores
// every line it does not recognise and never fails. An INSERT INTO
// statement alone reaches past its line, to the ';' that ends it outside
// quotes, since dump tools put a statement's tuples, and line breaks inside
// quoted texts, on the lines that follow. Its odd results for dumps that do
// not fit the rules are part of its contract: stored workspaces and the
// page rely on them. A CREATE TABLE whose definition ends on its own line,
// as sqlite3 writes them, is read whole and opens no block.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/dump_rows.h"
#include "workspace/model.h"

namespace tavin {

// Rows that came from INSERT INTO statements without a column list:
// rows_to_insert[begin, end). Their cells go, in order, to the columns of
// the CREATE TABLE block of the statement's table.
struct ListlessRows {
  // No block of that table in the dump: the cells go to the target table's
  // own columns, in order.
  static constexpr std::size_t kTargetColumns = static_cast<std::size_t>(-1);

  std::size_t begin = 0;
  std::size_t end = 0;
  // Index into ParsedDump::listless_column_names, or kTargetColumns.
  std::size_t names = kTargetColumns;

  bool operator==(const ListlessRows&) const = default;
};

struct ParsedDump {
  // The start value, replaced by the name of every CREATE TABLE line that
  // yields one and, while empty, by the table name of an INSERT INTO line.
  std::string target_table;
  // One per column line of every CREATE TABLE block, in file order.
  std::vector<TdbColumn> columns_to_create;
  // The column list of the first INSERT INTO statement that yields one.
  std::vector<std::string> insert_column_names;
  // The value rows of every INSERT INTO statement, in file order; each holds
  // at least one cell. A cell is the value without the quotes and escapes
  // of its syntax; an unquoted NULL is the empty text.
  DumpRows rows_to_insert;
  // The runs of rows_to_insert whose statements had no column list, in
  // order; every other row takes insert_column_names.
  std::vector<ListlessRows> listless_rows = {};
  // The column names of the CREATE TABLE blocks those runs refer to.
  std::vector<std::vector<std::string>> listless_column_names = {};

  bool operator==(const ParsedDump&) const = default;
};

// Scans `text` (UTF-8; a malformed byte reads as U+FFFD) line by line.
// Backslashes in quoted texts escape the next character as MySQL writes
// them, until a line sets standard_conforming_strings on (PostgreSQL's
// form) or a PRAGMA line shows an SQLite dump, from which on they stand for
// themselves.
ParsedDump parse_sql_dump(std::string_view text, std::string target_table);

// The table name of a trimmed CREATE TABLE line ("CREATE TABLE" in any ASCII
// case, an optional IF NOT EXISTS, the last part of a dotted name without
// surrounding quotes or brackets), or nothing.
std::optional<std::string> parse_create_table_name(std::string_view trimmed_line);

}  // namespace tavin
