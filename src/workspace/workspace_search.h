// The grid's search over the open workspace: which rows of a table pass a
// search text, and the id Add Row gives a table's next row.
//
// A row passes when one of the table's column cells, lower-cased, holds the
// search text lower-cased; a blank search text passes every row. Rows keep
// their stored order and positions.
//
// This is a plain scan over the rows per search, lower-casing ASCII and the
// two-byte letters of Latin-1, Greek and Cyrillic, with no index kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavin {

struct WorkspaceState;

struct SearchResult {
  std::size_t row_count = 0;    // the table's rows
  std::size_t match_count = 0;  // the rows that pass
  std::vector<std::uint32_t> first;  // stored positions of the first `limit` passing rows
};

class WorkspaceSearch {
 public:
  // Called before every search, with the workspace as it now stands (its
  // change log settled).
  void follow(const WorkspaceState& workspace);

  // The rows of `table` that pass `search`, exactly as typed; an unknown
  // table has none.
  SearchResult search(std::string_view table, std::string_view search, std::size_t limit);

  // 1 plus the largest leading integer of the rows' "id" cells, or of their
  // "ID" cells where "id" is missing or empty (0 when both are), as decimal
  // text; "1" for a table without rows.
  std::string next_id(std::string_view table);

 private:
  const WorkspaceState* workspace_ = nullptr;
};

}  // namespace tavin
