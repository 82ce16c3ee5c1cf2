#include "commands/import_command.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/text.h"
#include "commands/dialog_choice.h"
#include "commands/open_workspace.h"
#include "commands/save_or_undo.h"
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
  if (!bytes.ok()) return make_error(bytes.error_kind(), "Failed to read file: " + bytes.error());
  if (!is_valid_utf8(bytes.value())) {
    return make_error(ErrorKind::kInvalid, "Failed to read file: stream did not contain valid UTF-8");
  }
  return bytes;
}

std::string start_target_table(std::string_view active_table) {
  const std::string_view trimmed = trim_unicode(active_table);
  if (trimmed == "TABLE") return {};
  return std::string(trimmed);
}

// How one list of column names fills a row of the table: one step per
// column that gets a cell. The made cells come first, then the list's in
// the order of their place in it, so that a row of few cells walks only the
// steps it fills. Columns of one name share a key position and take the
// same cell, so the order of the steps does not change the row.
struct FillPlan {
  enum class Source { kCounter, kCreatedAt, kCell };
  struct Step {
    std::size_t column;
    Source source;
    std::size_t cell;  // for kCell: the place in the list
  };
  std::vector<Step> steps;
  std::size_t made = 0;  // steps[0, made) are kCounter or kCreatedAt
};

// The plan for the list `names` (strings or views), the columns' key
// positions given.
template <class Names>
FillPlan make_fill_plan(const std::vector<TdbColumn>& columns, const std::vector<TableRows::Position>& positions,
                        const TableRows& rows, const Names& names) {
  // The first place in the list of each key position: the first place of
  // each name counts. Looked up by position rather than by name, as a list
  // usually names the columns in their order.
  constexpr std::size_t kNoPlace = static_cast<std::size_t>(-1);
  std::vector<std::size_t> place(rows.keys().size(), kNoPlace);
  bool names_id = false;
  bool names_created_at = false;
  for (std::size_t p = 0; p < names.size(); ++p) {
    const std::string_view name = names[p];
    names_id = names_id || name == "id";
    names_created_at = names_created_at || name == "created_at";
    const TableRows::Position at =
        p < columns.size() && columns[p].name == name ? positions[p] : rows.position_of(name);
    if (at != TableRows::kNoPosition && place[at] == kNoPlace) place[at] = p;
  }

  FillPlan plan;
  std::vector<FillPlan::Step> from_list;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::string& name = columns[c].name;
    if (name == "id" && !names_id) {
      plan.steps.push_back({c, FillPlan::Source::kCounter, 0});
    } else if (name == "created_at" && !names_created_at) {
      plan.steps.push_back({c, FillPlan::Source::kCreatedAt, 0});
    } else if (place[positions[c]] != kNoPlace) {
      from_list.push_back({c, FillPlan::Source::kCell, place[positions[c]]});
    }
  }
  plan.made = plan.steps.size();
  const auto by_cell = [](const FillPlan::Step& a, const FillPlan::Step& b) { return a.cell < b.cell; };
  if (!std::is_sorted(from_list.begin(), from_list.end(), by_cell)) {
    std::stable_sort(from_list.begin(), from_list.end(), by_cell);
  }
  plan.steps.insert(plan.steps.end(), from_list.begin(), from_list.end());
  return plan;
}

}  // namespace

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

std::vector<TdbColumn> default_import_columns() {
  return {
      {"id", "INT", "", "AUTO_INCREMENT"},
      {"username", "VARCHAR", "255", "NONE"},
      {"active", "INT", "", "NONE"},
      {"created_at", "DATETIME", "", "NONE"},
  };
}

void fill_imported_rows(TdbTable& table, ParsedDump dump) {
  const std::vector<TdbColumn>& columns = table.columns;
  // Every column's name is a key position of the rows.
  std::vector<std::string_view> column_names;
  column_names.reserve(columns.size());
  for (const TdbColumn& column : columns) column_names.push_back(column.name);
  const std::vector<TableRows::Position> positions = table.rows.add_keys(column_names);

  // One plan per list of names, made when a row first needs it: the
  // statements' column list, the CREATE TABLE blocks of the statements
  // without one, and the table's own columns for such statements whose
  // table the dump does not create.
  std::optional<FillPlan> listed;
  std::vector<std::optional<FillPlan>> block_plans(dump.listless_column_names.size());
  std::optional<FillPlan> own_columns;
  const auto plan_for = [&](const ListlessRows* run) -> const FillPlan& {
    if (run == nullptr) {
      if (!listed) listed = make_fill_plan(columns, positions, table.rows, dump.insert_column_names);
      return *listed;
    }
    if (run->names == ListlessRows::kTargetColumns) {
      if (!own_columns) own_columns = make_fill_plan(columns, positions, table.rows, column_names);
      return *own_columns;
    }
    std::optional<FillPlan>& plan = block_plans[run->names];
    if (!plan) plan = make_fill_plan(columns, positions, table.rows, dump.listless_column_names[run->names]);
    return *plan;
  };

  std::uint64_t row_counter = table.rows.size();
  // Grown as push_back would grow it, so that small imports into a large
  // table do not move all its rows to a new block each time.
  const std::size_t needed = table.rows.size() + dump.rows_to_insert.size();
  if (needed > table.rows.capacity()) table.rows.reserve(std::max(needed, 2 * table.rows.capacity()));
  // The records take about the dump's texts, the made ids and times, and an
  // end offset for each cell: a row holds no more cells than the table has
  // columns, nor than its own and the two made ones.
  const std::size_t rows_in = dump.rows_to_insert.size();
  const std::size_t cells_in = std::min(rows_in * columns.size(), dump.rows_to_insert.cell_count() + 2 * rows_in);
  table.rows.reserve_record_bytes(TableRows::record_bytes(
      cells_in, dump.rows_to_insert.text_bytes() + rows_in * (20 + kImportedCreatedAt.size())));
  TableRows::Builder row(table.rows);
  auto run = dump.listless_rows.cbegin();
  // Each block of the dump's rows is freed once its rows are in.
  dump.rows_to_insert.drain([&](std::size_t r, const DumpRows::Cells& cells) {
    while (run != dump.listless_rows.cend() && run->end <= r) ++run;
    const bool listless = run != dump.listless_rows.cend() && run->begin <= r;
    const FillPlan& plan = plan_for(listless ? &*run : nullptr);

    ++row_counter;
    for (std::size_t s = 0; s < plan.made; ++s) {
      const FillPlan::Step& step = plan.steps[s];
      const TableRows::Position at = positions[step.column];
      if (step.source == FillPlan::Source::kCounter) {
        char digits[24];
        const auto made = std::to_chars(digits, digits + sizeof digits, row_counter);
        row.add_at(at, std::string_view(digits, static_cast<std::size_t>(made.ptr - digits)));
      } else {
        row.add_at(at, kImportedCreatedAt);
      }
    }
    // The list's steps by place: past the row's last cell none fills.
    for (std::size_t s = plan.made; s < plan.steps.size() && plan.steps[s].cell < cells.size(); ++s) {
      row.add_at(positions[plan.steps[s].column], cells[plan.steps[s].cell]);
    }
    row.finish();
  });
}

namespace {

std::string import_out_of_memory_text(const std::filesystem::path& file) {
  return "Not enough memory to import " + path_to_text(file.filename()) + ": the workspace is unchanged.";
}

// What an import put into the workspace, so that it can be taken out
// again: the rows it appended, or the table it created. No copy of the
// workspace is kept.
struct ImportUndo {
  Workspace& tables;
  Workspace::iterator target = tables.end();
  bool created = false;
  std::size_t rows_before = 0;

  void operator()() {
    if (target == tables.end()) return;
    if (created) {
      tables.erase(target);
    } else {
      target->second.rows.truncate(rows_before);
    }
  }
};

// The parse and the fill, under the data lock; `undo` notes what to take
// out. The dump is gone once its rows are in the table, before the save.
Status import_text(Workspace& tables, std::string text, const std::string& active_table, std::string& target_table,
                   ImportUndo& undo) {
  ParsedDump dump = parse_sql_dump(text, start_target_table(active_table));
  std::string().swap(text);  // the text is no longer needed

  target_table = std::move(dump.target_table);
  if (target_table.empty() || target_table == "TABLE") target_table = std::string(kDefaultImportTable);

  auto found = tables.find(target_table);
  if (found == tables.end()) {
    TdbTable table;
    table.columns = dump.columns_to_create.empty() ? default_import_columns() : std::move(dump.columns_to_create);
    found = tables.emplace(target_table, std::move(table)).first;
    undo.created = true;
  }
  undo.rows_before = found->second.rows.size();
  undo.target = found;
  fill_imported_rows(found->second, std::move(dump));
  return ok_status();
}

}  // namespace

Result<Snapshot> import_mysql_command(AppHandle& app, AppState& state, const std::string& active_table,
                                      PageCopy page) {
  // Asked before the dialog: a file picked for no workspace would be read
  // for nothing.
  if (Status open = require_open_workspace(state.data.lock()->workspace); !open) return std::move(open).take_error();
  Result<std::filesystem::path> path = picked_path(app.open_file_dialog(import_filter()));
  if (!path) return std::move(path).take_error();

  Result<std::string> text = [&]() -> Result<std::string> {
    try {
      return read_text_file(*path);
    } catch (const std::bad_alloc&) {
      return make_error(ErrorKind::kOutOfMemory, import_out_of_memory_text(*path));
    }
  }();
  if (!text.ok()) return std::move(text).take_error();

  auto held = state.data.lock();
  if (Status open = require_open_workspace(held->workspace); !open) return std::move(open).take_error();
  std::string target_table;
  ImportUndo undo{held->workspace.tables};
  Status imported = save_workspace_or_undo(
      held, [&] { return import_text(undo.tables, std::move(text).value(), active_table, target_table, undo); },
      undo, [&] { return import_out_of_memory_text(*path); });
  if (!imported) return std::move(imported).take_error();

  // Saved: from here on the answer is a success, if need be one whose
  // tables the page fetches again.
  try {
    held->workspace.changes.record_table(target_table);
    // The tables go into the reply as the snapshot carries them: escaped
    // once, as they are written. The import names the workspaces without
    // their ".tdb", as it always has.
    Snapshot snapshot = snapshot_of(*held, page, kUnmeasuredLatency);
    snapshot.data.current_db = strip_tdb_extension(snapshot.data.current_db);
    for (std::string& name : snapshot.data.available_dbs) name = strip_tdb_extension(name);
    return snapshot;
  } catch (const std::bad_alloc&) {
    held.release();
    return refetch_snapshot();
  }
}

}  // namespace tavin
