/*
 * Imports a SQL dump the user picks into the open database. The path comes from the file dialog,
 * the file is read and checked as UTF-8, and parse_sql_dump turns it into columns and rows.
 * fill_imported_rows then places those rows by column name into the target table, which is created
 * when missing. If saving fails, a copy of the tables taken before any change is put back. On
 * success the caller gets a fresh snapshot of the tables, database names and audit log.
 */
#include "import/import_command.h"

#include <algorithm>
#include <utility>

#include "accounts/roles.h"
#include "base/file_io.h"
#include "base/text.h"
#include "workspace/workspace_json.h"
#include "workspace/workspace_names.h"

namespace tavin {

namespace {

const FileFilter& import_filter() {
  static const FileFilter filter{"Database Scripts & Data", {"sql", "json", "csv"}};
  return filter;
}

// The file as UTF-8 text; a byte-order mark stays in it.
Result<std::string> read_text_file(const std::filesystem::path& path) {
  Result<std::string> bytes = read_whole_file(path);
  if (!bytes.ok()) return make_error("Failed to read file: " + bytes.error());
  if (!is_valid_utf8(bytes.value())) return make_error("Failed to read file: stream did not contain valid UTF-8");
  return bytes;
}

// The table the parser starts from: the active table's name trimmed, or empty when it reads TABLE,
// so that the dump itself names the table.
std::string start_target_table(std::string_view active_table) {
  const std::string_view trimmed = trim_unicode(active_table);
  if (trimmed == "TABLE") return {};
  return std::string(trimmed);
}

// A cell of the dump without its apostrophes, quotation marks and backslashes;
// "NULL" and the empty text become "1" in an INT column, else empty.
std::string imported_cell(std::string cell, const TdbColumn& column) {
  cell.erase(std::remove_if(cell.begin(), cell.end(), [](char c) { return c == '\'' || c == '"' || c == '\\'; }),
             cell.end());
  // For example, 'NULL' loses its apostrophes, becomes NULL, and so gives "1" in an INT column.
  if (cell.empty() || cell == "NULL") return column.col_type == "INT" ? "1" : "";
  return cell;
}

}  // namespace

// Drops every ".tdb" in the text, not only a final one: "shop.tdb" gives "shop", and "a.tdb.tdb"
// gives "a".
std::string strip_tdb_extension(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(".tdb", pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    pos = hit + 4;
  }
  out.append(text.substr(pos));
  return out;
}

// The columns a new table gets when the dump defines none of its own.
std::vector<TdbColumn> default_import_columns() {
  return {
      {"id", "INT", "", "AUTO_INCREMENT"},
      {"username", "VARCHAR", "255", "NONE"},
      {"active", "INT", "", "NONE"},
      {"created_at", "DATETIME", "", "NONE"},
  };
}

void fill_imported_rows(TdbTable& table, ParsedDump&& dump) {
  const std::vector<std::string>& names = dump.insert_column_names;
  // When the dump's column list names id or created_at, those columns take their cells like any
  // other; otherwise they are filled below.
  const bool names_id = std::find(names.begin(), names.end(), "id") != names.end();
  const bool names_created_at = std::find(names.begin(), names.end(), "created_at") != names.end();

  // Where each column takes its cell from: its place in the column list, or
  // nothing. Worked out once, not per row.
  std::vector<std::size_t> place(table.columns.size(), std::string_view::npos);
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const auto it = std::find(names.begin(), names.end(), table.columns[c].name);
    if (it != names.end()) place[c] = static_cast<std::size_t>(it - names.begin());
  }

  // Ids go on from the table's row count. A table of 3 rows gives its imported rows "4", "5", and
  // so on.
  std::uint64_t row_counter = table.rows.size();
  table.rows.reserve(table.rows.size() + dump.rows_to_insert.size());
  for (std::vector<std::string>& cells : dump.rows_to_insert) {
    ++row_counter;
    Row row;
    row.reserve(table.columns.size());
    // A column that no cell reaches, because it is not in the list or the row is too short, is
    // left unset in the row.
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      const TdbColumn& column = table.columns[c];
      if (column.name == "id" && !names_id) {
        row.set(column.name, std::to_string(row_counter));
      } else if (column.name == "created_at" && !names_created_at) {
        row.set(column.name, std::string(kImportedCreatedAt));
      } else if (place[c] != std::string_view::npos && place[c] < cells.size()) {
        // Two columns of one name may take the same cell: copy, not move.
        const bool last_use = std::find(place.begin() + static_cast<std::ptrdiff_t>(c) + 1, place.end(), place[c]) ==
                              place.end();
        std::string cell = last_use ? std::move(cells[place[c]]) : cells[place[c]];
        row.set(column.name, imported_cell(std::move(cell), column));
      }
    }
    table.rows.push_back(std::move(row));
  }
}

Result<UiData> import_mysql_command(AppHandle& app, AppState& state, const std::string& active_table) {
  if (auto who = require_role(state.session, kAdminSuAndUser); !who) return std::move(who).take_error();

  const DialogChoice choice = app.open_file_dialog(import_filter());
  if (choice.kind == DialogChoice::Kind::kCancelled) return make_error("Operation cancelled by user.");
  if (choice.kind == DialogChoice::Kind::kNotAPath) return make_error("Failed to resolve path buffer");

  Result<std::string> text = read_text_file(choice.path);
  if (!text.ok()) return std::move(text).take_error();

  auto db = state.db.lock("database");
  // A full copy of the tables, taken before the import changes anything, so a failed save can
  // restore them.
  Workspace rollback = db->tables;

  ParsedDump dump = parse_sql_dump(text.value(), start_target_table(active_table));
  // Swapping with an empty string frees the file's text before the rows are copied into the table.
  std::string().swap(text.value());  // the text is no longer needed

  std::string target_table = std::move(dump.target_table);
  // The dump may also yield TABLE or no name at all; either way kDefaultImportTable is used.
  if (target_table.empty() || target_table == "TABLE") target_table = std::string(kDefaultImportTable);

  auto found = db->tables.find(target_table);
  if (found == db->tables.end()) {
    TdbTable table;
    // An existing table keeps its columns. The dump's CREATE TABLE columns shape only a new table,
    // and rows are fitted to the existing columns by name.
    table.columns = dump.columns_to_create.empty() ? default_import_columns() : std::move(dump.columns_to_create);
    found = db->tables.emplace(target_table, std::move(table)).first;
  }
  fill_imported_rows(found->second, std::move(dump));

  if (Status saved = db->save_tdb_format(); !saved) {
    db->tables = std::move(rollback);
    return std::move(saved).take_error();
  }

  UiData snapshot;
  // The snapshot is built from the saved tables and the folder's .tdb files, each name shown
  // without ".tdb".
  snapshot.tables_json = workspace_to_json(db->tables);
  snapshot.current_db = strip_tdb_extension(db->filename);
  for (const std::string& name : get_all_tdb_files(db->database_dir)) {
    snapshot.available_dbs.push_back(strip_tdb_extension(name));
  }
  snapshot.engine_latency = std::string(kUnmeasuredLatency);
  snapshot.audit_log = db->audit_log;
  return snapshot;
}

}  // namespace tavin
