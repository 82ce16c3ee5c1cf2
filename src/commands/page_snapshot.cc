#include "commands/page_snapshot.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_string.h"
#include "base/text.h"
#include "workspace/workspace_search.h"

namespace tavin {

namespace {

// The names the view gives a table's cells under: the column names in
// column order, each once.
std::vector<std::string_view> page_keys(const TdbTable& table) {
  std::vector<std::string_view> keys;
  std::set<std::string_view> seen;
  for (const TdbColumn& column : table.columns) {
    if (seen.insert(column.name).second) keys.push_back(column.name);
  }
  return keys;
}

void append_ascii(std::string& out, std::string_view text) { append_json_string_ascii(out, text); }

// One row under the keys. A row whose cells are all there up to its last
// one, none holding the separator, goes as one string of its cells joined
// by the separator; any other row as an array with null for a missing cell.
void append_row(std::string& out, const TableRows& rows, std::size_t index,
                const std::vector<std::string_view>& keys) {
  const auto cell = [&](std::size_t k) { return rows.find(index, keys[k]); };
  std::size_t last = keys.size();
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

void append_columns(std::string& out, const TdbTable& table) {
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
  out += ']';
}

// A table as the tree lists it: its first `limit` rows.
void append_listed_table(std::string& out, const TdbTable& table, std::size_t limit) {
  out += ",\"row_count\":" + std::to_string(table.rows.size()) + ",\"rows\":[";
  const std::vector<std::string_view> keys = page_keys(table);
  const std::size_t end = std::min(limit, table.rows.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (i) out += ',';
    append_row(out, table.rows, i, keys);
  }
  out += ']';
}

// The selected table as the grid shows it: the rows that pass the search.
void append_searched_table(std::string& out, AppData& data, std::string_view name, const TdbTable& table,
                           const PageView& view, std::size_t limit) {
  const SearchResult found = data.search.search(name, view.search, limit);
  out += ",\"row_count\":" + std::to_string(found.row_count);
  out += ",\"match_count\":" + std::to_string(found.match_count);
  out += ",\"next_id\":";
  append_ascii(out, data.search.next_id(name));
  out += ",\"positions\":[";
  for (std::size_t i = 0; i < found.first.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(found.first[i]);
  }
  out += "],\"rows\":[";
  const std::vector<std::string_view> keys = page_keys(table);
  for (std::size_t i = 0; i < found.first.size(); ++i) {
    if (i) out += ',';
    append_row(out, table.rows, found.first[i], keys);
  }
  out += ']';
  // The tree's row links are the first rows whatever the search.
  if (!is_blank(view.search)) {
    out += ",\"listed\":[";
    const std::size_t end = std::min(limit, table.rows.size());
    for (std::size_t i = 0; i < end; ++i) {
      if (i) out += ',';
      append_row(out, table.rows, i, keys);
    }
    out += ']';
  }
}

std::string page_tables_of(AppData& data, const PageCopy& page) {
  WorkspaceState& workspace = data.workspace;
  workspace.changes.settle();
  const std::uint64_t generation = workspace.changes.generation();
  std::string out = "\"generation\":" + std::to_string(generation);
  // The page holds this very view already.
  if (page.generation == generation) return out;
  const PageView view = page.view.value_or(PageView{});
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(view.limit, SIZE_MAX));
  data.search.follow(workspace);
  out += ",\"tables\":[";
  bool first = true;
  for (const auto& [name, table] : workspace.tables) {
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    append_ascii(out, name);
    append_columns(out, table);
    if (name == view.table) {
      append_searched_table(out, data, name, table, view, limit);
    } else {
      append_listed_table(out, table, limit);
    }
    out += '}';
  }
  out += ']';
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

namespace {

// The tables of a snapshot of `data` in the form `page` asks for, written
// now (the rest of the snapshot is the caller's).
Snapshot snapshot_tables(AppData& data, const PageCopy& page) {
  try {
    Snapshot snapshot;
    if (page.page_form()) {
      snapshot.page_tables = page_tables_of(data, page);
    } else {
      snapshot.data.tables_json = TablesJson::literal_of(data.workspace.tables);
    }
    return snapshot;
  } catch (const std::bad_alloc&) {
    // Writing tables changes nothing, so nothing is lost but the tables,
    // which the page asks for again.
    return refetch_snapshot();
  }
}

}  // namespace

Snapshot snapshot_of(AppData& data, const PageCopy& page, std::string_view latency) {
  Snapshot snapshot = snapshot_tables(data, page);
  snapshot.data = make_ui_data(data, std::move(snapshot.data.tables_json), std::string(latency));
  return snapshot;
}

Snapshot snapshot_of(AppData& data, const PageCopy& page, std::chrono::steady_clock::time_point started) {
  Snapshot snapshot = snapshot_tables(data, page);
  std::string latency = latency_text(std::chrono::steady_clock::now() - started);
  snapshot.data = make_ui_data(data, std::move(snapshot.data.tables_json), std::move(latency));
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
