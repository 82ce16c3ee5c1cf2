// The generated workspace of the command and save benchmarks: one table of
// customers (five columns, short texts, some needing escapes) and an empty
// table.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "workspace/model.h"
#include "workspace/workspace_json.h"

namespace tavin::bench {

inline Workspace make_customer_workspace(std::size_t rows) {
  TdbTable table;
  table.columns = {{"id", "INT", "11", "AUTO_INCREMENT"},
                   {"name", "VARCHAR", "64", "NOT_NULL"},
                   {"email", "VARCHAR", "128", ""},
                   {"status", "VARCHAR", "16", "DEFAULT=new"},
                   {"note", "TEXT", "", ""}};
  add_column_keys(table);
  table.rows.reserve(rows);
  for (std::size_t i = 1; i <= rows; ++i) {
    const std::string n = std::to_string(i);
    table.rows.push_back(Row{{"id", n},
                             {"name", "Customer " + n},
                             {"email", "customer" + n + "@example.com"},
                             {"status", i % 3 ? "active" : "new"},
                             {"note", "Line one \"quoted\"\nline two, row " + n}});
  }
  return Workspace{{"customers", std::move(table)}, {"empty", TdbTable{}}};
}

// A workspace whose JSON is within 2 % of `bytes` long: sized by a sample,
// then once more by what it came to (rows grow with their numbers' digits).
inline Workspace make_customer_workspace_of_json_size(std::size_t bytes) {
  constexpr std::size_t kSample = 10000;
  const double per_row = static_cast<double>(workspace_to_json(make_customer_workspace(kSample)).size()) / kSample;
  std::size_t rows = static_cast<std::size_t>(static_cast<double>(bytes) / per_row);
  Workspace ws = make_customer_workspace(rows);
  const double size = static_cast<double>(workspace_to_json(ws).size());
  if (size > 1.02 * static_cast<double>(bytes) || size < 0.98 * static_cast<double>(bytes)) {
    rows = static_cast<std::size_t>(static_cast<double>(rows) * static_cast<double>(bytes) / size);
    ws = make_customer_workspace(rows);
  }
  return ws;
}

}  // namespace tavin::bench
