#include "commands/table_commands.h"

#include <chrono>
#include <iostream>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "commands/open_workspace.h"
#include "commands/out_of_memory.h"
#include "commands/save_or_undo.h"

namespace tavin {

namespace {

std::string table_not_found(const std::string& table) { return "Table not found: " + table; }

// True when a column other than columns[index] is named `name`.
bool another_column_named(const std::vector<TdbColumn>& columns, std::uint64_t index, const std::string& name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i != index && columns[i].name == name) return true;
  }
  return false;
}

}  // namespace

// Each command makes its change and saves through save_workspace_or_undo:
// running out of memory there puts back what was changed and lets go of the
// lock before the answer is written. After a good save the answer is a
// success.

Result<Snapshot> create_table_command(AppState& state, const std::string& table_name,
                                      PageCopy page) {
  auto held = state.data.lock();
  if (Status open = require_open_workspace(held->workspace); !open) return std::move(open).take_error();
  Workspace& tables = held->workspace.tables;
  auto added = tables.end();
  Status saved = save_workspace_or_undo(
      held,
      [&]() -> Status {
        auto [it, inserted] = tables.try_emplace(table_name);
        if (!inserted) return make_error(ErrorKind::kConflict, "A table named '" + table_name + "' already exists.");
        added = it;
        return ok_status();
      },
      [&] {
        if (added != tables.end()) tables.erase(added);
      },
      [&] { return not_enough_memory_text("create the table '" + table_name + "'"); });
  if (!saved) return std::move(saved).take_error();
  unless_out_of_memory([&] { held->workspace.changes.record_table(table_name); });
  unless_out_of_memory([&] {
    held->audit_log.log_event(kLevelAccess, "Allocated structural schema for new table metadata: '" + table_name + "'");
  });
  try {
    // Its latency is the measured form of no time: "0.00 ms". The page
    // drops this answer and asks for the view it shows next; in the page's
    // form it costs little beside the save: the search follows the new
    // table alone, the selected table's search is the one the last refresh
    // kept, and each table brings its first rows only (commands_bench).
    return snapshot_of(*held, page, latency_text(std::chrono::steady_clock::duration::zero()));
  } catch (const std::bad_alloc&) {
    held.release();
    return refetch_snapshot();
  }
}

Status add_column_command(AppState& state, const std::string& table, const std::string& name,
                          const std::string& col_type, const std::string& length, const std::string& attribute) {
  auto held = state.data.lock();
  if (Status open = require_open_workspace(held->workspace); !open) return open;
  TdbTable* target = nullptr;
  bool added = false;
  Status saved = save_workspace_or_undo(
      held,
      [&]() -> Status {
        target = find_table(held->workspace.tables, table);
        if (!target) return make_error(ErrorKind::kNotFound, table_not_found(table));
        target->columns.push_back(TdbColumn{name, col_type, length, attribute});
        added = true;
        // The new column's cells get a key position; rows keep their cells.
        target->rows.add_key(name);
        return ok_status();
      },
      [&] {
        if (added) target->columns.pop_back();
      },
      [&] { return not_enough_memory_text("add the column '" + name + "' to table '" + table + "'"); });
  if (!saved) return saved;
  unless_out_of_memory([&] { held->workspace.changes.record_table(table); });
  unless_out_of_memory([&] {
    held->audit_log.log_event(kLevelAccess, "Altered table schema '" + table + "': Injected column '" + name + "'");
  });
  return ok_status();
}

Status delete_table_command(AppState& state, const std::string& table) {
  auto held = state.data.lock();
  if (Status open = require_open_workspace(held->workspace); !open) return open;
  Workspace& tables = held->workspace.tables;
  // Taking the node out keeps the table for a rollback without copying it.
  Workspace::node_type node;
  Status saved = save_workspace_or_undo(
      held,
      [&]() -> Status {
        node = tables.extract(table);
        if (node.empty()) return make_error(ErrorKind::kNotFound, table_not_found(table));
        return ok_status();
      },
      [&] {
        if (!node.empty()) tables.insert(std::move(node));
      },
      [&] { return not_enough_memory_text("delete the table '" + table + "'"); });
  if (!saved) return saved;
  unless_out_of_memory([&] { held->workspace.changes.record_table(table); });
  unless_out_of_memory([&] {
    held->audit_log.log_event(kLevelSecurity, "WARNING: Purged table schema definition matrix: '" + table + "'");
  });
  return ok_status();
}

Status move_column_command(AppState& state, const std::string& table, std::uint64_t index, std::int32_t direction) {
  auto held = state.data.lock();
  if (Status open = require_open_workspace(held->workspace); !open) return open;
  std::vector<TdbColumn>* columns = nullptr;
  std::uint64_t other = 0;
  Status saved = save_workspace_or_undo(
      held,
      [&]() -> Status {
        TdbTable* target = find_table(held->workspace.tables, table);
        if (!target) return make_error(ErrorKind::kNotFound, table_not_found(table));
        const std::uint64_t count = target->columns.size();
        // index < count comes first, so neither index - 1 nor count - 1 can wrap.
        if (direction == -1 && index < count && index >= 1) {
          other = index - 1;
        } else if (direction == 1 && index < count && index < count - 1) {
          other = index + 1;
        } else {
          return make_error(ErrorKind::kInvalid, kColumnCannotMove);
        }
        columns = &target->columns;
        std::swap((*columns)[index], (*columns)[other]);
        return ok_status();
      },
      [&] {
        if (columns) std::swap((*columns)[index], (*columns)[other]);
      },
      [&] { return not_enough_memory_text("move the column in table '" + table + "'"); });
  if (!saved) return saved;
  unless_out_of_memory([&] { held->workspace.changes.record_table(table); });
  unless_out_of_memory(
      [&] { held->audit_log.log_event(kLevelAccess, "Column transposition executed inside table '" + table + "'"); });
  std::cout << "TavinDB: Moved column in table '" << table << "'" << std::endl;
  return ok_status();
}

Status alter_column_command(AppState& state, const std::string& table, std::uint64_t col_index,
                            const std::string& new_name, const std::string& new_type, const std::string& new_length,
                            const std::string& new_attribute) {
  auto held = state.data.lock();
  if (Status open = require_open_workspace(held->workspace); !open) return open;
  TdbTable* target = nullptr;
  // Kept for an undo instead of a copy of the table: the column as it was
  // and what the rows' key move changed.
  std::optional<TdbColumn> before;
  TableRows::RenameUndo moved;
  bool renamed = false;
  Status saved = save_workspace_or_undo(
      held,
      [&]() -> Status {
        target = find_table(held->workspace.tables, table);
        if (!target || col_index >= target->columns.size()) {
          return make_error(ErrorKind::kNotFound, kTableOrColumnNotFound);
        }
        // Cells are kept by column name: taking another column's name would
        // put this column's cells over that column's in every row.
        if (new_name != target->columns[col_index].name && another_column_named(target->columns, col_index, new_name))
          return make_error(ErrorKind::kConflict, "A column named '" + new_name + "' already exists.");
        TdbColumn changed{new_name, new_type, new_length, new_attribute};
        before.emplace(std::exchange(target->columns[col_index], std::move(changed)));
        if (new_name != before->name) {
          // A rename that runs out of memory has undone itself.
          target->rows.rename_key(before->name, new_name, moved);
          renamed = true;
        }
        return ok_status();
      },
      [&] {
        if (renamed) target->rows.undo_rename_key(before->name, new_name, moved);
        if (before) target->columns[col_index] = std::move(*before);
      },
      [&] { return not_enough_memory_text("change the column in table '" + table + "'"); });
  if (!saved) return saved;
  target->rows.settle();
  unless_out_of_memory([&] { held->workspace.changes.record_table(table); });
  return ok_status();
}

}  // namespace tavin
