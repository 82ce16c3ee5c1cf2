// The grid's search, kept on the native side: per table, the lower-cased
// text of every row's column cells, searched for a lower-cased search text,
// and the id Add Row gives the next row. Both are kept in step with the
// open workspace through its change log, so that a keystroke costs one pass
// over the texts and never a rebuild.
//
// The rule is the page's: the search text as typed is lower-cased (Unicode
// default case mapping, workspace/lower_case.h), and a row passes when the
// lower case of one of its non-empty cells under the table's column names
// contains it; a search text that is empty or only white space passes every
// row. Rows are answered in stored order.
//
// Not thread-safe: follow and the answers run under the caller's lock of
// the workspace. follow may use worker threads inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/workspace_state.h"

namespace tavin {

struct SearchResult {
  std::size_t row_count = 0;         // the table's rows
  std::size_t match_count = 0;       // rows passing the search
  std::vector<std::uint32_t> first;  // stored positions of the first `limit` passing rows, stored order
};

class WorkspaceSearch {
 public:
  // A chunk of rows is the unit a row change rewrites and a worker builds:
  // at most `chunk_rows` rows, closed once its text reaches `chunk_bytes`,
  // so that a change moves little. Smaller only in tests.
  WorkspaceSearch() : WorkspaceSearch(kChunkRows, kChunkBytes) {}
  explicit WorkspaceSearch(std::size_t chunk_rows, std::size_t chunk_bytes = kChunkBytes);
  ~WorkspaceSearch();
  WorkspaceSearch(const WorkspaceSearch&) = delete;
  WorkspaceSearch& operator=(const WorkspaceSearch&) = delete;
  // Moves with the state it belongs to (start-up builds that state by value).
  WorkspaceSearch(WorkspaceSearch&&) noexcept;
  WorkspaceSearch& operator=(WorkspaceSearch&&) noexcept;

  // Brings the search texts in step with `workspace`: its tables, and its
  // change log (`workspace.changes`, already settled by the caller). Row
  // changes the log describes since the last follow are applied to the one
  // chunk they touch; a table changed as a whole, or anything the log can
  // no longer say, rebuilds what it must. Cheap when nothing changed.
  void follow(const WorkspaceState& workspace);

  // The rows of `table` passing `search` (exactly as typed), as of the
  // last follow. An unknown table: all zero.
  SearchResult search(std::string_view table, std::string_view search, std::size_t limit);

  // The id Add Row gives a new row of `table`, as decimal text: 1 plus the
  // largest number its rows contribute (workspace/row_id_number.h), "1"
  // for a table without one.
  std::string next_id(std::string_view table);

  // The bytes the search texts hold, for the benchmarks.
  std::size_t memory_bytes() const;

  // Rows per chunk; a chunk is the unit a row change rebuilds and a worker
  // builds. Public for the tests.
  static constexpr std::size_t kChunkRows = 8192;
  static constexpr std::size_t kChunkBytes = std::size_t{256} << 10;

  struct TableText;

 private:
  std::size_t chunk_rows_;
  std::size_t chunk_bytes_;
  std::map<std::string, std::unique_ptr<TableText>, std::less<>> tables_;
  std::optional<std::uint64_t> held_;  // the generation followed last
};

}  // namespace tavin
