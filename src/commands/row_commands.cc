#include "commands/row_commands.h"

#include <time.h>

#include <limits>
#include <set>
#include <string>
#include <vector>
#include <new>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.h"
#include "commands/open_workspace.h"
#include "commands/out_of_memory.h"
#include "commands/save_or_undo.h"

namespace tavin {

namespace {

constexpr std::string_view kAutoIncrement = "AUTO_INCREMENT";
constexpr std::string_view kCurrentTimestamp = "CURRENT_TIMESTAMP";
constexpr std::string_view kDefaultPrefix = "DEFAULT=";
constexpr std::string_view kNotNull = "NOT_NULL";

std::string local_timestamp() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char buffer[64];
  const std::size_t n = ::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, n);
}

bool is_blank_cell(const Row& row, std::string_view key) {
  const std::string* value = row.find(key);
  return value == nullptr || is_blank(*value);
}

// The next AUTO_INCREMENT number of the column `key`, or nothing when the
// largest number in use is already the 64-bit maximum.
std::optional<std::uint64_t> next_auto_increment(const TableRows& rows, std::string_view key) {
  std::uint64_t largest = 0;
  rows.visit_key(key, [&](std::size_t, std::string_view cell) {
    if (std::optional<std::uint64_t> n = parse_auto_increment(cell); n && *n > largest) largest = *n;
  });
  if (largest == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return largest + 1;
}

// Runs the column attributes over `row` in column order, each on the row as
// the ones before it left it.
Status apply_attributes(const TdbTable& table, Row& row) {
  for (const TdbColumn& column : table.columns) {
    const std::string& attribute = column.attribute;
    if (attribute == kAutoIncrement) {
      const std::optional<std::uint64_t> next = next_auto_increment(table.rows, column.name);
      if (!next) {
        return make_error(ErrorKind::kInvalid,
                          "TavinDB Constraint Error: Column '" + column.name + "' has no AUTO_INCREMENT value left.");
      }
      row.set(column.name, std::to_string(*next));
    } else if (attribute == kCurrentTimestamp) {
      row.set(column.name, local_timestamp());
    } else if (attribute.starts_with(kDefaultPrefix)) {
      if (is_blank_cell(row, column.name)) row.set(column.name, attribute.substr(kDefaultPrefix.size()));
    } else if (attribute == kNotNull) {
      if (is_blank_cell(row, column.name)) {
        return make_error(ErrorKind::kInvalid,
                          "TavinDB Constraint Error: Column '" + column.name + "' cannot be null or empty!");
      }
    }
  }
  return ok_status();
}

}  // namespace

namespace {

// Reads a row text's cells as the JSON reader meets them, without building
// the text's tree: a tree of many cells would need memory again to be
// destroyed (the JSON library flattens it onto a heap stack), and ends the
// process when that fails. Of a repeated key the last value stands, as in
// the reader's tree; a key whose last value is no string spoils the row.
class RowReader {
 public:
  std::vector<Row::Cell> cells;
  bool is_object = false;
  // Keys whose value so far is no string.
  std::set<std::string, std::less<>> spoiled;

  bool null() { return other_value(); }
  bool boolean(bool) { return other_value(); }
  bool number_integer(nlohmann::json::number_integer_t) { return other_value(); }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return other_value(); }
  bool number_float(nlohmann::json::number_float_t, const nlohmann::json::string_t&) { return other_value(); }
  bool binary(nlohmann::json::binary_t&) { return other_value(); }
  bool string(nlohmann::json::string_t& value) {
    if (depth_ != 1) return true;
    if (!spoiled.empty()) spoiled.erase(key_);
    cells.emplace_back(std::move(key_), std::move(value));
    return true;
  }
  bool start_object(std::size_t) {
    if (depth_ == 0) is_object = true;
    return open();
  }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(nlohmann::json::string_t& key) {
    if (depth_ == 1) key_ = std::move(key);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool other_value() {
    if (depth_ == 1) spoiled.insert(key_);
    return true;
  }
  bool open() {
    if (depth_ == 1) spoiled.insert(key_);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::string key_;
};

}  // namespace

std::optional<Row> parse_row_json(std::string_view text) {
  // The JSON reader would skip a byte-order mark; a row text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  RowReader reader;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                                 /*strict=*/true) ||
      !reader.is_object || !reader.spoiled.empty()) {
    return std::nullopt;
  }
  return Row::from_cells(std::move(reader.cells));
}

std::optional<std::uint64_t> parse_auto_increment(std::string_view cell) {
  if (cell.starts_with('+')) cell.remove_prefix(1);
  if (cell.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : cell) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Each command makes its change and saves through save_workspace_or_undo:
// running out of memory there puts back what was changed, without
// allocating, and lets go of the lock before the answer is written.

Status insert_row_command(AppState& state, const std::string& table, const std::string& data) {
  auto held = state.data.lock();
  if (Status open = require_open_workspace(held->workspace); !open) return open;
  TdbTable* target = nullptr;
  bool appended = false;
  std::optional<Row> row;
  Status saved = save_workspace_or_undo(
      held,
      [&]() -> Status {
        target = find_table(held->workspace.tables, table);
        if (!target) return make_error(ErrorKind::kNotFound, kInsertTableNotFound);
        row = parse_row_json(data);
        if (!row) return make_error(ErrorKind::kInvalid, kRowParseFailed);
        if (Status checked = apply_attributes(*target, *row); !checked) return checked;
        target->rows.push_back(*row);
        appended = true;
        return ok_status();
      },
      [&] {
        if (appended) target->rows.pop_back();
      },
      [&] { return not_enough_memory_text("add the row to table '" + table + "'"); });
  if (!saved) return saved;
  unless_out_of_memory([&] { held->workspace.changes.record_insert(table, std::move(*row)); });
  return ok_status();
}

Status update_row_command(AppState& state, const std::string& table, std::uint64_t index, const std::string& data) {
  auto held = state.data.lock();
  if (Status open = require_open_workspace(held->workspace); !open) return open;
  TdbTable* target = nullptr;
  std::optional<TableRows::RowChange> change;
  std::optional<Row> row;
  Status saved = save_workspace_or_undo(
      held,
      [&]() -> Status {
        target = find_table(held->workspace.tables, table);
        if (!target || index >= target->rows.size()) return make_error(ErrorKind::kNotFound, kRowUpdateFailed);
        row = parse_row_json(data);
        if (!row) return make_error(ErrorKind::kInvalid, kRowUpdateFailed);
        change = target->rows.replace_undoable(index, *row);
        return ok_status();
      },
      [&] {
        if (change) target->rows.undo(*change);
      },
      [&] { return not_enough_memory_text("update the row in table '" + table + "'"); });
  if (!saved) return saved;
  target->rows.settle();
  unless_out_of_memory([&] { held->workspace.changes.record_update(table, index, std::move(*row)); });
  return ok_status();
}

Status delete_row_command(AppState& state, const std::string& table, std::uint64_t index) {
  auto held = state.data.lock();
  if (Status open = require_open_workspace(held->workspace); !open) return open;
  TdbTable* target = nullptr;
  std::optional<TableRows::RowChange> change;
  Status saved = save_workspace_or_undo(
      held,
      [&]() -> Status {
        target = find_table(held->workspace.tables, table);
        if (!target || index >= target->rows.size()) return make_error(ErrorKind::kNotFound, kRowDeletionFailed);
        change = target->rows.erase_undoable(index);
        return ok_status();
      },
      [&] {
        if (change) target->rows.undo(*change);
      },
      [&] { return not_enough_memory_text("delete the row from table '" + table + "'"); });
  if (!saved) return saved;
  target->rows.settle();
  unless_out_of_memory([&] { held->workspace.changes.record_delete(table, index); });
  return ok_status();
}

}  // namespace tavin
