// The snapshot as a command answers it: whole, in the form every caller
// has always had (the tables as one JSON text inside the answer), or as the
// page's view when the caller says what it shows (commands/page_copy.h).
//
// The view carries only what the grid, the tree and the row editor show,
// as ASCII text:
//   {"generation":N,                      always: the workspace's generation
//    "tables":[TABLE,...],                absent when the page said it holds
//                                         generation N of the view it asks for
//    "current_db":..,"available_dbs":[..],"engine_latency":..,"audit_log":[..]}
// with one TABLE per table, in the workspace's order:
//   {"name":T,"columns":[{"name","col_type","length","attribute"}],
//    "row_count":R,"rows":[ROW,...]}      the first `limit` rows (the tree's
//                                         row links), positions 0, 1, ...
// and for the selected table, in their place, its search's answer:
//   {"name":T,"columns":[..],"row_count":R,
//    "match_count":M,                     the rows that pass the search
//    "next_id":"D",                       the id Add Row gives the next row
//    "positions":[P,...],                 the stored positions of
//    "rows":[ROW,...],                    the first `limit` rows that pass,
//    "listed":[ROW,...]}                  and, when the search text is not
//                                         blank, the first `limit` rows (the
//                                         tree's row links, which it does not
//                                         filter).
// ROW = the cells under the column names (each name once, in column order)
// as one string joined by U+007F (which JSON leaves as it is), or, for a
// row with a cell missing before its last one or a cell holding U+007F, as
// an array with null where a row has none (trailing nulls left out either
// way).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/app_data.h"
#include "commands/page_copy.h"
#include "commands/ui_data.h"

namespace tavin {

// Stands between the cells of a row sent as one string.
inline constexpr char kPageCellSeparator = '\x7f';

struct Snapshot {
  UiData data;  // in the view form its tables_json stays empty
  // The view form's members before "current_db", or nothing for the
  // whole-text form.
  std::optional<std::string> page_tables;
};

// A snapshot without tables under generation 0, in the view form: the page
// then holds no generation, and its next request brings the whole view. It
// answers when there is no memory left to write the tables, and is made
// without allocating.
Snapshot refetch_snapshot();

// A whole snapshot of `data` in the form `page` asks for, with the given
// latency text: the one builder of every command's snapshot answer. Settles
// the change log; without the memory to write the tables, the refetch
// snapshot's tables around the rest.
Snapshot snapshot_of(AppData& data, const PageCopy& page, std::string_view latency);
// The same with the latency measured from `started` to the tables written.
Snapshot snapshot_of(AppData& data, const PageCopy& page, std::chrono::steady_clock::time_point started);

// The answer's JSON text; without the memory to write the tables, the
// refetch snapshot's text around the rest.
std::string to_json(Snapshot&& snapshot);
std::string to_json(const Snapshot& snapshot);

}  // namespace tavin
