#include "commands/page_snapshot.h"

#include <algorithm>
#include <new>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_string.h"

namespace tavin {

namespace {

constexpr std::string_view kIdKeys[] = {"id", "ID"};

// The keys the page holds a table's cells under: the column names in
// column order, each once, then "id" and "ID" unless they are columns.
std::vector<std::string_view> page_keys(const TdbTable& table) {
  std::vector<std::string_view> keys;
  std::set<std::string_view> seen;
  const auto add = [&](std::string_view key) {
    if (seen.insert(key).second) keys.push_back(key);
  };
  for (const TdbColumn& column : table.columns) add(column.name);
  for (const std::string_view key : kIdKeys) add(key);
  return keys;
}

void append_ascii(std::string& out, std::string_view text) { append_json_string_ascii(out, text); }

// One row under the keys; `cell(k)` gives the cell under the k-th key. A
// row whose cells are all there up to its last one, none holding the
// separator, goes as one string of its cells joined by the separator, which
// the page keeps as it comes; any other row as an array with null for a
// missing cell.
template <class Cell>
void append_row(std::string& out, std::size_t key_count, Cell&& cell) {
  std::size_t last = key_count;
  while (last > 0 && !cell(last - 1)) --last;
  bool joined = last > 0;
  for (std::size_t k = 0; joined && k < last; ++k) {
    const std::optional<std::string_view> text = cell(k);
    joined = text && text->find(kPageCellSeparator) == std::string_view::npos;
  }
  if (joined) {
    std::string cells;
    for (std::size_t k = 0; k < last; ++k) {
      if (k) cells += kPageCellSeparator;
      cells += *cell(k);
    }
    append_ascii(out, cells);
    return;
  }
  out += '[';
  for (std::size_t k = 0; k < last; ++k) {
    if (k) out += ',';
    if (const std::optional<std::string_view> text = cell(k)) {
      append_ascii(out, *text);
    } else {
      out += "null";
    }
  }
  out += ']';
}

void append_stored_row(std::string& out, const TableRows& rows, std::size_t index,
                       const std::vector<std::string_view>& keys) {
  append_row(out, keys.size(), [&](std::size_t k) { return rows.find(index, keys[k]); });
}

void append_kept_row(std::string& out, const Row& row, const std::vector<std::string_view>& keys) {
  append_row(out, keys.size(), [&](std::size_t k) -> std::optional<std::string_view> {
    const std::string* text = row.find(keys[k]);
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  });
}

// Rows from `from` on, at most `limit` of them and about kPieceBytes.
void append_rows(std::string& out, const TdbTable& table, std::size_t from, std::size_t limit) {
  const std::vector<std::string_view> keys = page_keys(table);
  const std::size_t size = table.rows.size();
  from = std::min(from, size);
  const std::size_t end = from + std::min(limit, size - from);
  const std::size_t start_size = out.size();
  out += '[';
  for (std::size_t i = from; i < end; ++i) {
    if (i > from) {
      if (out.size() - start_size > kPieceBytes) break;
      out += ',';
    }
    append_stored_row(out, table.rows, i, keys);
  }
  out += ']';
}

// A table's members: its name, columns, keys, row count and first rows.
void append_table_members(std::string& out, std::string_view name, const TdbTable& table) {
  out += "\"name\":";
  append_ascii(out, name);
  out += ",\"columns\":[";
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const TdbColumn& column = table.columns[c];
    if (c) out += ',';
    out += "{\"name\":";
    append_ascii(out, column.name);
    out += ",\"col_type\":";
    append_ascii(out, column.col_type);
    out += ",\"length\":";
    append_ascii(out, column.length);
    out += ",\"attribute\":";
    append_ascii(out, column.attribute);
    out += '}';
  }
  out += "],\"keys\":[";
  const std::vector<std::string_view> keys = page_keys(table);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k) out += ',';
    append_ascii(out, keys[k]);
  }
  out += "],\"row_count\":";
  out += std::to_string(table.rows.size());
  out += ",\"rows\":";
  append_rows(out, table, 0, kFirstPieceRows);
}

void append_tables(std::string& out, const Workspace& tables) {
  out += ",\"tables\":[";
  bool first = true;
  for (const auto& [name, table] : tables) {
    if (!first) out += ',';
    first = false;
    out += '{';
    append_table_members(out, name, table);
    out += '}';
  }
  out += ']';
}

// The changes since the page's generation. A table changed as a whole goes
// once, as it stands now, in place of every row change made to it in the
// meantime; the row changes of the other tables go in the order they were
// made, each row as it was stored then (the keys of a table change only
// with its columns, which is a change of the whole table).
void append_changes(std::string& out, const Workspace& tables, const ChangeLog::Since& since) {
  std::set<std::string_view> whole;
  for (auto it = since.begin; it != since.end; ++it) {
    if (it->kind == ChangeLog::Kind::kTable) whole.insert(it->table);
  }
  out += ",\"changes\":[";
  bool first = true;
  const auto next = [&] {
    if (!first) out += ',';
    first = false;
  };
  for (auto it = since.begin; it != since.end; ++it) {
    if (whole.count(it->table)) continue;
    const auto table = tables.find(it->table);
    // A row change to a table that is gone would have come with the
    // table's own change; guard the page against it all the same.
    if (table == tables.end()) {
      whole.insert(it->table);
      continue;
    }
    next();
    switch (it->kind) {
      case ChangeLog::Kind::kInsert:
        out += "{\"op\":\"insert\",\"table\":";
        append_ascii(out, it->table);
        out += ",\"row\":";
        append_kept_row(out, it->row, page_keys(table->second));
        break;
      case ChangeLog::Kind::kUpdate:
        out += "{\"op\":\"update\",\"table\":";
        append_ascii(out, it->table);
        out += ",\"index\":" + std::to_string(it->index) + ",\"row\":";
        append_kept_row(out, it->row, page_keys(table->second));
        break;
      case ChangeLog::Kind::kDelete:
        out += "{\"op\":\"delete\",\"table\":";
        append_ascii(out, it->table);
        out += ",\"index\":" + std::to_string(it->index);
        break;
      case ChangeLog::Kind::kTable:
        break;
    }
    out += '}';
  }
  for (const std::string_view name : whole) {
    next();
    const auto table = tables.find(name);
    if (table == tables.end()) {
      out += "{\"op\":\"drop\",\"table\":";
      append_ascii(out, name);
    } else {
      out += "{\"op\":\"table\",";
      append_table_members(out, name, table->second);
    }
    out += '}';
  }
  out += ']';
  if (!whole.empty()) {
    out += ",\"table_names\":[";
    bool first_name = true;
    for (const auto& entry : tables) {
      if (!first_name) out += ',';
      first_name = false;
      append_ascii(out, entry.first);
    }
    out += ']';
  }
}

std::string page_tables_of(TavinDatabase& db, const PageRequest& request) {
  ChangeLog& changes = db.changes;
  changes.settle();
  const std::uint64_t held = *request.generation;
  std::string out = "\"generation\":" + std::to_string(changes.generation());
  if (held == changes.generation()) {
    if (request.rows_table) {
      if (const auto table = db.tables.find(*request.rows_table); table != db.tables.end()) {
        const std::size_t from = std::min<std::uint64_t>(request.rows_from.value_or(0), table->second.rows.size());
        out += ",\"piece\":{\"table\":";
        append_ascii(out, table->first);
        out += ",\"from\":" + std::to_string(from) + ",\"rows\":";
        append_rows(out, table->second, from, kPieceRows);
        out += '}';
      }
    }
    return out;
  }
  if (const std::optional<ChangeLog::Since> since = changes.since(held)) {
    // The generation the changes start from: a copy that has moved on since
    // it asked must not take them twice.
    out += ",\"since\":" + std::to_string(held);
    append_changes(out, db.tables, *since);
  } else {
    append_tables(out, db.tables);
  }
  return out;
}

// Short enough to be held without allocating.
constexpr std::string_view kRefetchTables = "\"generation\":0";

std::string refetch_json(const UiData& data) {
  std::string out = "{";
  out += kRefetchTables;
  append_snapshot_rest(out, data, &append_json_string_ascii);
  return out;
}

}  // namespace

Snapshot refetch_snapshot() {
  Snapshot snapshot;
  snapshot.page_tables.emplace(kRefetchTables);
  return snapshot;
}

Snapshot snapshot_tables(TavinDatabase& db, const PageRequest& request) {
  try {
    Snapshot snapshot;
    if (request.page_form()) {
      snapshot.page_tables = page_tables_of(db, request);
    } else {
      snapshot.data.tables_json = TablesJson::literal_of(db.tables);
    }
    return snapshot;
  } catch (const std::bad_alloc&) {
    // Writing tables changes nothing, so nothing is lost but the tables,
    // which the page asks for again.
    return refetch_snapshot();
  }
}

Snapshot snapshot_of(TavinDatabase& db, PageCopy page, std::string_view latency) {
  Snapshot snapshot = snapshot_tables(db, PageRequest{page.generation, std::nullopt, std::nullopt});
  snapshot.data = make_ui_data(db, std::move(snapshot.data.tables_json), std::string(latency));
  return snapshot;
}

// The answer's text is the last step of a command, after its change was
// saved: a text too large for the memory left gives way to one without
// tables, never to a failure.
std::string to_json(Snapshot&& snapshot) {
  try {
    if (!snapshot.page_tables) return to_json(std::move(snapshot.data));
    // The tables' own buffer becomes the answer's, without a copy of them.
    std::string out = std::move(*snapshot.page_tables);
    snapshot.page_tables.reset();
    out.insert(out.begin(), '{');
    append_snapshot_rest(out, snapshot.data, &append_json_string_ascii);
    return out;
  } catch (const std::bad_alloc&) {
    return refetch_json(snapshot.data);
  }
}

std::string to_json(const Snapshot& snapshot) {
  try {
    if (!snapshot.page_tables) return to_json(snapshot.data);
    std::string out = "{";
    out += *snapshot.page_tables;
    append_snapshot_rest(out, snapshot.data, &append_json_string_ascii);
    return out;
  } catch (const std::bad_alloc&) {
    return refetch_json(snapshot.data);
  }
}

}  // namespace tavin
