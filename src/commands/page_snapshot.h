// The snapshot as a command answers it: whole, in the form every caller
// has always had (the tables as one JSON text inside the answer), or in the
// page's own form when the caller says which generation of the workspace
// it already holds.
//
// The page's form carries only what the page lacks, once, as ASCII text:
//   {"generation":N,                      always: what the page now holds
//    "tables":[TABLE,...],                the whole workspace, when needed
//    "since":G,"changes":[CHANGE,...],    or what changed since the page's
//    "table_names":[NAME,...],            generation G (names in order, when
//                                         a table came, went or changed)
//    "piece":{"table":T,"from":K,"rows":[ROW,...]},   rows asked for
//    "current_db":..,"available_dbs":[..],"engine_latency":..,"audit_log":[..]}
// with TABLE = {"name":T,"columns":[{"name","col_type","length","attribute"}],
// "keys":[K,...],"row_count":R,"rows":[ROW,...]} (the first rows only, when
// a table is large: the page asks for the rest piece by piece), ROW = the
// cells under the keys in their order as one string joined by U+007F (which
// JSON leaves as it is), or, for a row with a cell missing before its last
// one or a cell holding U+007F, as an array with null where a row has none
// (trailing nulls left out either way), and CHANGE one of {"op":"insert","table":T,"row":ROW},
// {"op":"update","table":T,"index":I,"row":ROW}, {"op":"delete","table":T,
// "index":I}, {"op":"table",TABLE's members} or {"op":"drop","table":T}.
// The keys are the column names and then "id" and "ID", which the page
// reads for a new row's number; cells under other keys are never shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/page_copy.h"
#include "workspace/database.h"
#include "workspace/ui_data.h"

namespace tavin {

// What a snapshot request says of the page's copy.
struct PageRequest {
  // The generation the page holds (0: nothing); absent: the whole-text form.
  std::optional<std::uint64_t> generation;
  // The rows the page asks for next: of this table, from this position.
  std::optional<std::string> rows_table;
  std::optional<std::uint64_t> rows_from;

  bool page_form() const { return generation.has_value(); }
};

// Stands between the cells of a row sent as one string.
inline constexpr char kPageCellSeparator = '\x7f';

// How many rows of a table travel with it, and in each piece after that;
// a piece also ends once it holds this many bytes.
inline constexpr std::size_t kFirstPieceRows = 2000;
inline constexpr std::size_t kPieceRows = 100000;
inline constexpr std::size_t kPieceBytes = std::size_t{16} << 20;

struct Snapshot {
  UiData data;  // in the page's form its tables_json stays empty
  // The page form's members before "current_db", or nothing for the
  // whole-text form.
  std::optional<std::string> page_tables;
};

// A snapshot without tables under generation 0, in the page's form: the
// page's copy then counts as of no generation, and its next request brings
// the whole workspace. It answers when there is no memory left to write the
// tables, and is made without allocating.
Snapshot refetch_snapshot();

// The tables of a snapshot of `db` as `request` asks for them, written now
// (the rest of the snapshot is the caller's). Settles the change log.
// Without the memory to write them, the refetch snapshot's tables.
Snapshot snapshot_tables(TavinDatabase& db, const PageRequest& request);

// A whole snapshot of `db` in the form `generation` asks for, with the
// given latency text.
Snapshot snapshot_of(TavinDatabase& db, PageCopy page, std::string_view latency);

// The answer's JSON text; without the memory to write the tables, the
// refetch snapshot's text around the rest.
std::string to_json(Snapshot&& snapshot);
std::string to_json(const Snapshot& snapshot);

}  // namespace tavin
