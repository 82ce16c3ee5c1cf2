// The workspace model: named tables of ordered column definitions and
// ordered rows of text cells. Every value is a text.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/table_rows.h"

namespace tavin {

struct TdbColumn {
  std::string name;
  std::string col_type;
  std::string length;
  std::string attribute;

  bool operator==(const TdbColumn&) const = default;
};

struct TdbTable {
  std::vector<TdbColumn> columns;
  TableRows rows;

  bool operator==(const TdbTable&) const = default;
};

// Gives each column's name a key position in the table's rows, where the
// column's cells are kept most compactly. Rows stored before keep theirs.
inline void add_column_keys(TdbTable& table) {
  std::vector<std::string_view> names;
  names.reserve(table.columns.size());
  for (const TdbColumn& column : table.columns) names.push_back(column.name);
  table.rows.add_keys(names);
}

// Table name to table. A copy is deep. The order means nothing.
using Workspace = std::map<std::string, TdbTable, std::less<>>;

// The table named `name` exactly, or nullptr.
inline TdbTable* find_table(Workspace& tables, std::string_view name) {
  const auto it = tables.find(name);
  return it == tables.end() ? nullptr : &it->second;
}

}  // namespace tavin
