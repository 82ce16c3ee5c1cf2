// Scanning any bytes as a dump never crashes, and what it answers keeps the
// scanner's promises: every row has a cell, a non-empty start name never
// ends empty, a table name is never empty. The upper-case tests agree with
// the upper-cased copy they avoid building.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/sql_dump_parser.h"
#include "import/unicode_upper.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_upper_tests(std::string_view text) {
  const std::string upper = tavin::unicode_to_upper(text);
  for (std::string_view needle : {"INT", "CREATE TABLE", "SS", "FI", "PRIMARY KEY", ""}) {
    check(tavin::upper_contains(text, needle) == (upper.find(needle) != std::string::npos));
    check(tavin::upper_starts_with(text, needle) == upper.starts_with(needle));
  }
  if (const auto span = tavin::find_upper_keyword(text, "VALUES")) {
    check(span->begin < span->end && span->end <= text.size());
    check(tavin::unicode_to_upper(text.substr(span->begin, span->end - span->begin)) == "VALUES");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the start name, so both start states are explored.
  std::string start;
  if (!input.empty()) {
    if (input.front() & 1) start = "start";
    input.remove_prefix(1);
  }

  const tavin::ParsedDump dump = tavin::parse_sql_dump(input, start);
  for (const auto& row : dump.rows_to_insert) check(!row.empty());
  if (!start.empty()) check(!dump.target_table.empty());

  if (const auto name = tavin::parse_create_table_name(input)) check(!name->empty());
  const std::size_t feed = input.find('\n');
  check_upper_tests(input.substr(0, feed == std::string_view::npos ? input.size() : feed));
  return 0;
}
