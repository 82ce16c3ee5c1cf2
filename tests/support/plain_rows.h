// A table's rows as a plain list of maps, which tests compare with the list
// they expect, and one cell changed through the table's own replace.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/table_rows.h"

namespace tavin::testing {

inline std::vector<Row> to_rows(const TableRows& rows) {
  std::vector<Row> plain;
  plain.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) plain.push_back(rows.row(i));
  return plain;
}

// Inserts or replaces the row's cell under `key`.
inline void set_cell(TableRows& rows, std::size_t index, std::string_view key, std::string_view text) {
  Row changed = rows.row(index);
  changed.set(std::string(key), std::string(text));
  rows.replace(index, changed);
}

}  // namespace tavin::testing
