// Scanning any bytes as a dump never crashes, and what it answers keeps the
// scanner's promises: every row has a cell, a non-empty start name never
// ends empty, a table name is never empty. The upper-case tests agree with
// the upper-cased copy they avoid building.
//
// And the same bytes, read as choices, make a table (names, types, cells of
// any bytes: quotes, backslashes, "),", ";", line breaks, NULLs), which is
// written as a dump in MySQL's form (backslash escapes), in PostgreSQL's
// (standard-conforming strings, doubled quotes) and in SQLite's (a PRAGMA
// first, the CREATE TABLE on one line, doubled quotes, rows without a column
// list; line breaks stand in the texts, where sqlite3 writes a replace()
// call), in the forms the dump tools write; the scan and the import's fill
// must give exactly that table back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands/import_command.h"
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

// Choices drawn from the fuzzer's bytes; zeros once they run out.
class Draw {
 public:
  explicit Draw(std::string_view bytes) : bytes_(bytes) {}
  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }
  std::size_t below(std::size_t n) { return byte() % n; }
  bool coin() { return byte() & 1; }

 private:
  std::string_view bytes_;
};

struct Column {
  std::string name;
  std::string type;  // as the dump writes it
  tavin::TdbColumn expected;
};

// A cell is NULL or a text; the import gives NULL as the empty cell.
struct Cell {
  bool null = false;
  std::string text;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
};

Table make_table(Draw& draw) {
  struct Type {
    const char* written;
    const char* label;
  };
  static constexpr Type kTypes[] = {
      {"int(11)", "INT"},     {"bigint", "INT"},     {"integer", "INT"},
      {"varchar(40)", "VARCHAR"}, {"text", "VARCHAR"}, {"character varying(9)", "VARCHAR"},
      {"date", "VARCHAR"},    {"timestamp", "VARCHAR"}, {"datetime", "DATETIME"},
      {"datetime(6)", "DATETIME"},
  };
  // Names stay within what a column line keeps whole; texts hold anything.
  static constexpr std::string_view kNameChars = "abcxyz019_";
  static constexpr std::string_view kPieces[] = {"'", "\"", "\\", "),", ";", "\n", "\r\n", "(", ")", ",", " ",
                                                 "NULL", "\\n", "''", "-- ", "/*", "\t", "\xC3\xA9", "VALUES",
                                                 "INSERT INTO t VALUES (", std::string_view("\0", 1)};

  Table table;
  table.name = "t_";
  for (std::size_t i = draw.below(4); i > 0; --i) table.name += kNameChars[draw.below(kNameChars.size())];

  const std::size_t columns = 1 + draw.below(6);
  for (std::size_t c = 0; c < columns; ++c) {
    Column column;
    if (c == 0 && draw.coin()) {
      column.name = "id";
      column.type = "int(11)";
      column.expected = {"id", "INT", "", "AUTO_INCREMENT"};
    } else {
      column.name = "c" + std::to_string(c);
      for (std::size_t i = draw.below(3); i > 0; --i) column.name += kNameChars[draw.below(kNameChars.size())];
      const Type& type = kTypes[draw.below(std::size(kTypes))];
      column.type = type.written;
      column.expected = {column.name, type.label, std::string_view(type.label) == "VARCHAR" ? "255" : "", "NONE"};
    }
    table.columns.push_back(std::move(column));
  }

  const std::size_t rows = draw.below(6);
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<Cell> row;
    for (std::size_t c = 0; c < columns; ++c) {
      Cell cell;
      const std::uint8_t kind = draw.byte();
      if (kind % 7 == 0) {
        cell.null = true;
      } else {
        for (std::size_t i = draw.below(8); i > 0; --i) {
          if (draw.coin()) {
            cell.text += kPieces[draw.below(std::size(kPieces))];
          } else {
            cell.text += static_cast<char>(draw.byte());
          }
        }
      }
      row.push_back(std::move(cell));
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

enum class Dialect { kMySql, kPostgres, kSqlite };

// A text as the dialect quotes it: MySQL escapes as mysqldump does (some
// characters optionally), PostgreSQL and SQLite double the apostrophe.
std::string quoted(std::string_view text, Dialect dialect, bool escape_more) {
  std::string out = "'";
  for (char c : text) {
    if (dialect != Dialect::kMySql) {
      out += c;
      if (c == '\'') out += '\'';
      continue;
    }
    switch (c) {
      case '\'': out += escape_more ? "''" : "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += escape_more ? "\\\"" : "\""; break;
      case '\n': out += escape_more ? "\\n" : "\n"; break;
      case '\r': out += escape_more ? "\\r" : "\r"; break;
      case '\0': out += "\\0"; break;
      case '\x1A': out += "\\Z"; break;
      case '\t': out += escape_more ? "\\t" : "\t"; break;
      case '\b': out += escape_more ? "\\b" : "\b"; break;
      default: out += c; break;
    }
  }
  out += '\'';
  return out;
}

// sqlite3's .dump: the CREATE TABLE as it was made, here on one line, and
// one statement a row without a column list.
std::string write_sqlite_dump(const Table& table, Draw& draw) {
  const auto ident = [&](const std::string& name) { return draw.coin() ? "\"" + name + "\"" : name; };
  const std::string table_name = ident(table.name);
  std::string text = "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\nCREATE TABLE " + table_name +
                     (draw.coin() ? "(" : " (");
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const Column& column = table.columns[c];
    text += (c ? ", " : "") + ident(column.name) + " " + column.type;
    if (column.name == "id") text += " NOT NULL";
  }
  text += ");\n";
  for (const std::vector<Cell>& row : table.rows) {
    text += "INSERT INTO " + table_name + " VALUES(";
    for (std::size_t c = 0; c < row.size(); ++c) {
      text += (c ? "," : "") + (row[c].null ? std::string("NULL") : quoted(row[c].text, Dialect::kSqlite, false));
    }
    text += ");\n";
  }
  return text + "COMMIT;\n";
}

std::string write_dump(const Table& table, Dialect dialect, Draw& draw) {
  if (dialect == Dialect::kSqlite) return write_sqlite_dump(table, draw);
  const bool mysql = dialect == Dialect::kMySql;
  const auto ident = [&](const std::string& name) { return mysql ? "`" + name + "`" : "\"" + name + "\""; };
  const std::string table_name = mysql ? ident(table.name) : "public." + table.name;

  std::string text = mysql ? "-- MariaDB dump\n/*!40101 SET NAMES utf8mb4 */;\n"
                           : "--\n-- PostgreSQL database dump\n--\n\nSET standard_conforming_strings = on;\n";
  text += "\nCREATE TABLE " + table_name + " (\n";
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const Column& column = table.columns[c];
    text += "  " + (draw.coin() ? ident(column.name) : column.name) + " " + column.type;
    if (column.name == "id") text += mysql ? " NOT NULL AUTO_INCREMENT" : " NOT NULL";
    text += c + 1 < table.columns.size() || mysql ? ",\n" : "\n";
  }
  if (mysql) text += "  PRIMARY KEY (`" + table.columns[0].name + "`),\n  UNIQUE KEY `k` (`" + table.columns.back().name + "`)\n";
  text += mysql ? ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n\n" : ");\n\n";

  // The column list, when there is one, in an order of the fuzzer's.
  const bool with_list = draw.coin();
  std::vector<std::size_t> order(table.columns.size());
  for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
  if (with_list) {
    for (std::size_t c = order.size(); c > 1; --c) std::swap(order[c - 1], order[draw.below(c)]);
  }
  std::string head = "INSERT INTO " + table_name;
  if (with_list) {
    head += " (";
    for (std::size_t i = 0; i < order.size(); ++i) head += (i ? ", " : "") + ident(table.columns[order[i]].name);
    head += ")";
  }
  head += " VALUES";

  // Rows per statement, and whether the tuples stand on lines of their own.
  const std::size_t per_statement = 1 + draw.below(3);
  const bool own_lines = draw.coin();
  const bool escape_more = draw.coin();
  for (std::size_t first = 0; first < table.rows.size(); first += per_statement) {
    text += head;
    for (std::size_t r = first; r < table.rows.size() && r < first + per_statement; ++r) {
      text += r == first ? (own_lines ? "\n\t(" : " (") : (own_lines ? ",\n\t(" : ",(");
      for (std::size_t i = 0; i < order.size(); ++i) {
        const Cell& cell = table.rows[r][order[i]];
        if (i) text += mysql ? "," : ", ";
        text += cell.null ? "NULL" : quoted(cell.text, dialect, escape_more);
      }
      text += ")";
    }
    text += ";\n";
  }
  text += mysql ? "UNLOCK TABLES;\n" : "\n--\n-- PostgreSQL database dump complete\n--\n";
  return text;
}

tavin::TdbTable expected_table(const Table& table) {
  tavin::TdbTable expected;
  for (const Column& column : table.columns) expected.columns.push_back(column.expected);
  for (const std::vector<Cell>& cells : table.rows) {
    tavin::Row row;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      row.set(table.columns[c].name, cells[c].null ? std::string() : cells[c].text);
    }
    expected.rows.push_back(std::move(row));
  }
  return expected;
}

void check_round_trip(std::string_view input) {
  Draw draw(input);
  const Table table = make_table(draw);
  const tavin::TdbTable expected = expected_table(table);
  for (Dialect dialect : {Dialect::kMySql, Dialect::kPostgres, Dialect::kSqlite}) {
    const std::string text = write_dump(table, dialect, draw);
    tavin::ParsedDump dump = tavin::parse_sql_dump(text, "");
    check(dump.target_table == table.name);
    tavin::TdbTable imported;
    imported.columns = dump.columns_to_create;
    tavin::fill_imported_rows(imported, std::move(dump));
    if (!(imported == expected)) {
      std::fprintf(stderr, "round trip lost data; the dump:\n%s\n", text.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_round_trip(bytes);

  std::string_view input = bytes;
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
