#include "commands/table_commands.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

namespace tavin {

namespace {

std::string table_not_found(const std::string& table) { return "Table not found: " + table; }

}  // namespace

Result<Snapshot> create_table_command(AppState& state, const std::string& table_name,
                                      PageCopy page) {
  auto db = state.db.lock();
  auto [it, inserted] = db->tables.try_emplace(table_name);
  if (!inserted) return make_error("A table named '" + table_name + "' already exists.");
  if (Status saved = db->save_tdb_format(); !saved) {
    db->tables.erase(it);
    return std::move(saved).take_error();
  }
  db->changes.record_table(table_name);
  db->log_event(kLevelAccess, "Allocated structural schema for new table metadata: '" + table_name + "'");
  Snapshot snapshot = snapshot_tables(*db, PageRequest{page.generation, std::nullopt, std::nullopt});
  // Its latency is measured form over nothing: "0.00 ms".
  snapshot.data = make_ui_data(*db, std::move(snapshot.data.tables_json),
                               latency_text(std::chrono::steady_clock::duration::zero()));
  return snapshot;
}

Status add_column_command(AppState& state, const std::string& table, const std::string& name,
                          const std::string& col_type, const std::string& length, const std::string& attribute) {
  auto db = state.db.lock();
  TdbTable* target = find_table(db->tables, table);
  if (!target) return make_error(table_not_found(table));
  target->columns.push_back(TdbColumn{name, col_type, length, attribute});
  // The new column's cells get a key position; rows keep their cells.
  target->rows.add_key(name);
  if (Status saved = db->save_tdb_format(); !saved) {
    target->columns.pop_back();
    return saved;
  }
  db->changes.record_table(table);
  db->log_event(kLevelAccess, "Altered table schema '" + table + "': Injected column '" + name + "'");
  return ok_status();
}

Status delete_table_command(AppState& state, const std::string& table) {
  auto db = state.db.lock();
  // Taking the node out keeps the table for a rollback without copying it.
  auto node = db->tables.extract(table);
  if (node.empty()) return make_error(table_not_found(table));
  if (Status saved = db->save_tdb_format(); !saved) {
    db->tables.insert(std::move(node));
    return saved;
  }
  db->changes.record_table(table);
  db->log_event(kLevelSecurity, "WARNING: Purged table schema definition matrix: '" + table + "'");
  return ok_status();
}

Status move_column_command(AppState& state, const std::string& table, std::uint64_t index, std::int32_t direction) {
  auto db = state.db.lock();
  TdbTable* target = find_table(db->tables, table);
  if (!target) return make_error(table_not_found(table));
  std::vector<TdbColumn>& columns = target->columns;
  const std::uint64_t count = columns.size();
  // index < count comes first, so neither index - 1 nor count - 1 can wrap.
  std::uint64_t other = 0;
  if (direction == -1 && index < count && index >= 1) {
    other = index - 1;
  } else if (direction == 1 && index < count && index < count - 1) {
    other = index + 1;
  } else {
    return make_error(kColumnCannotMove);
  }
  std::swap(columns[index], columns[other]);
  if (Status saved = db->save_tdb_format(); !saved) {
    std::swap(columns[index], columns[other]);
    return saved;
  }
  db->changes.record_table(table);
  db->log_event(kLevelAccess, "Column transposition executed inside table '" + table + "'");
  std::cout << "TavinDB: Moved column in table '" << table << "'" << std::endl;
  return ok_status();
}

Status alter_column_command(AppState& state, const std::string& table, std::uint64_t col_index,
                            const std::string& new_name, const std::string& new_type, const std::string& new_length,
                            const std::string& new_attribute) {
  auto db = state.db.lock();
  TdbTable* target = find_table(db->tables, table);
  if (!target || col_index >= target->columns.size()) return make_error(kTableOrColumnNotFound);

  // Kept for an undo instead of a copy of the table: the column as it was
  // and what the rows' key move changed.
  TdbColumn& column = target->columns[col_index];
  TdbColumn before = std::exchange(column, TdbColumn{new_name, new_type, new_length, new_attribute});
  const std::string& old_name = before.name;
  TableRows::RenameUndo moved;
  if (new_name != old_name) target->rows.rename_key(old_name, new_name, moved);
  if (Status saved = db->save_tdb_format(); !saved) {
    if (new_name != old_name) target->rows.undo_rename_key(old_name, new_name, moved);
    target->columns[col_index] = std::move(before);
    return saved;
  }
  db->changes.record_table(table);
  return ok_status();
}

}  // namespace tavin
