/*
 * Tests parse_sql_dump, which reads dump text and returns a ParsedDump. It holds the target table
 * name, the columns of CREATE TABLE blocks, the first INSERT column list and each row's cells. It
 * also holds the runs of rows that had no column list, with the name lists those runs map to. Each
 * case is compared whole, and PrintTo makes any mismatch readable. Further tests cover
 * parse_create_table_name on single lines and the Unicode upper-casing helpers that keyword tests
 * depend on: full case mapping, prefix and substring tests on upper-cased text, and keyword spans
 * in the original bytes.
 */
#include "import/sql_dump_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "import/unicode_upper.h"

namespace tavin {

// gtest finds these PrintTo overloads by argument-dependent lookup in namespace tavin, so a failed
// EXPECT_EQ prints fields rather than raw bytes.
void PrintTo(const TdbColumn& c, std::ostream* os) {
  *os << "{" << c.name << "|" << c.col_type << "|" << c.length << "|" << c.attribute << "}";
}

// Each field gets its own line, and each cell or name sits in brackets so that empty and blank
// values stay visible.
void PrintTo(const ParsedDump& d, std::ostream* os) {
  *os << "\n  target_table: \"" << d.target_table << "\"\n  columns:";
  for (const TdbColumn& c : d.columns_to_create) {
    *os << " ";
    PrintTo(c, os);
  }
  *os << "\n  insert_column_names:";
  for (const std::string& n : d.insert_column_names) *os << " [" << n << "]";
  *os << "\n  rows:";
  for (const auto& row : d.rows_to_insert) {
    *os << " (";
    for (const std::string& cell : row) *os << "[" << cell << "]";
    *os << ")";
  }
  *os << "\n  listless rows:";
  // A run covers rows [begin, end) of rows_to_insert. Its names value is an index into
  // listless_column_names, or kTargetColumns when the rows take the target table's columns.
  for (const ListlessRows& run : d.listless_rows) {
    *os << " [" << run.begin << "," << run.end << ") names ";
    if (run.names == ListlessRows::kTargetColumns) {
      *os << "target";
    } else {
      *os << run.names;
    }
  }
  *os << "\n  listless names:";
  for (const auto& names : d.listless_column_names) {
    *os << " (";
    for (const std::string& n : names) *os << "[" << n << "]";
    *os << ")";
  }
  *os << "\n";
}

namespace {

// Texts with a NUL inside are written as one "..."s literal: a temporary
// grown with operator+ inside a braced list makes GCC 12 warn of a write past
// the list's backing array (-Warray-bounds), which is no fault of ours but
// hides real warnings in the build's output.
using namespace std::string_literals;

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;
// This marker applies when a run's table has no CREATE TABLE block, so its rows take the target
// table's columns.
constexpr std::size_t kTarget = ListlessRows::kTargetColumns;

// These are builders for expected columns. INT has no length, and the text type is always VARCHAR
// with length 255, whatever width the dump declared.
TdbColumn int_col(std::string name, std::string attribute = "NONE") {
  return {std::move(name), "INT", "", std::move(attribute)};
}
TdbColumn text_col(std::string name, std::string attribute = "NONE") {
  return {std::move(name), "VARCHAR", "255", std::move(attribute)};
}
// DATETIME has no length, and its attribute is always NONE.
TdbColumn datetime_col(std::string name) { return {std::move(name), "DATETIME", "", "NONE"}; }

// Each case holds its label for the trace, the dump text, the starting target_table and the
// complete ParsedDump expected back.
struct DumpCase {
  const char* what;
  std::string text;
  std::string start;  // the start value of target_table
  ParsedDump expected;
};

// A block spread over several lines: one column per line, with a PRIMARY KEY line that adds no
// column.
const std::string kUsersBlock =
    "CREATE TABLE users (\n"
    "  id int NOT NULL AUTO_INCREMENT,\n"
    "  name varchar(100) DEFAULT NULL,\n"
    "  joined datetime,\n"
    "  PRIMARY KEY (id)\n"
    ") ENGINE=InnoDB;\n";

// These are the columns kUsersBlock yields. varchar(100) widens to VARCHAR 255, datetime stays
// DATETIME, and id carries AUTO_INCREMENT.
const std::vector<TdbColumn> kUsersColumns = {int_col("id", "AUTO_INCREMENT"), text_col("name"),
                                              datetime_col("joined")};

// These are the line rules. A CREATE TABLE line opens a block, and each following line gives one
// column until a line holding ')' or ';' closes the block. The closing line's own column is lost.
// Index, key and constraint lines give no column. A column's type comes from its type word alone:
// BIGINT, INTEGER and int(11) give INT, DATETIME and datetime(6) give DATETIME, and DATE,
// TIMESTAMP or DECIMAL give VARCHAR 255. A name stops at white space and loses its quotes and
// commas, so `my col` becomes "my" and "a,b" becomes "ab".
std::vector<DumpCase> dump_cases() {
  // Only a line beginning with "INSERT INTO" and a single blank counts, so REPLACE, INSERT IGNORE
  // and a doubled blank are skipped. A CREATE TABLE name replaces the target, while an INSERT name
  // only fills a target that is still empty, so a start value wins over it. The INSERT name keeps
  // schema prefixes and brackets. The first column list found stays, but rows from later
  // statements are still added. Tuples on following lines belong to the statement until its ';',
  // and empty tuples give no row.
  return {
      {"plain CREATE TABLE block", kUsersBlock, "", {"users", kUsersColumns, {}, {}}},
      {"backquoted CREATE TABLE block",
       "CREATE TABLE `users` (\n"
       "  `id` int NOT NULL AUTO_INCREMENT,\n"
       "  `name` varchar(100) DEFAULT NULL,\n"
       "  `joined` datetime,\n"
       "  PRIMARY KEY (`id`)\n"
       ") ENGINE=InnoDB;\n",
       "",
       {"users", kUsersColumns, {}, {}}},
      {"attribute by PRIMARY KEY, not by a name other than id",
       "CREATE TABLE t (\n  code char(3) PRIMARY KEY,\n  ID int,\n  n int auto_increment,\n);",
       "",
       {"t", {text_col("code", "AUTO_INCREMENT"), int_col("ID"), int_col("n", "AUTO_INCREMENT")}, {}, {}}},
      {"index and constraint lines make no column; words that only begin like them do",
       "CREATE TABLE t (\n"
       "  UNIQUE KEY email_key (email),\n"
       "  KEY idx (x),\n"
       "  key_id int,\n"
       "  CONSTRAINT fk FOREIGN KEY (a) REFERENCES b (id),\n"
       "  primary_thing int,\n"
       "  INDEX i (y),\n"
       "  unique(z),\n"
       "  FULLTEXT KEY ft (body),\n"
       "  SPATIAL INDEX sp (g),\n"
       "  FOREIGN KEY (a) REFERENCES b (id),\n"
       "  CHECK (x > 0),\n"
       "  unique_code int,\n"
       "  checked boolean,\n"
       "  `index` int,\n"
       "  \"check\" text,\n"
       ")\n",
       "",
       {"t", {int_col("unique_code"), text_col("checked"), int_col("index"), text_col("check")}, {}, {}}},
      {"type taken from the type word alone",
       "CREATE TABLE t (\n"
       "  big BIGINT,\n"
       "  `n` int(11) NOT NULL,\n"
       "  m integer,\n"
       "  u int unsigned,\n"
       "  point varchar(10),\n"
       "  c text COMMENT 'paint',\n"
       "  at DATETIME,\n"
       "  at6 datetime(6) DEFAULT NULL,\n"
       "  d DATE,\n"
       "  ts TIMESTAMP,\n"
       "  s timestamp COMMENT 'datetime',\n"
       "  cv character varying(100),\n"
       "  price DECIMAL(10,2),\n"
       "  \"a,b\" char(1),\n"
       "  `my col` int,\n"
       "  `int` text,\n"
       ");\n",
       "",
       {"t",
        {int_col("big"), int_col("n"), int_col("m"), int_col("u"), text_col("point"), text_col("c"),
         datetime_col("at"), datetime_col("at6"), text_col("d"), text_col("ts"), text_col("s"), text_col("cv"),
         text_col("price"), text_col("ab"), int_col("my"), text_col("int")},
        {},
        {}}},
      {"the closing line's column is lost",
       "CREATE TABLE t (\n  a int,\n  note text);\n  after int,\n", "", {"t", {int_col("a")}, {}, {}}},
      {"a lone opening parenthesis is a column",
       "CREATE TABLE t\n(\n  a int\n)\n", "", {"t", {text_col("("), int_col("a")}, {}, {}}},
      {"CREATE TABLE without a name keeps the start value and opens a block",
       "CREATE TABLE (\n  a int\n)\nCREATE TABLE\n  b int\n", "start",
       {"start", {int_col("a"), int_col("b")}, {}, {}}},
      {"CREATE TABLES opens a block named S", "CREATE TABLES\n  a int\n", "", {"S", {int_col("a")}, {}, {}}},
      {"CREATE TEMPORARY TABLE is no block",
       "CREATE TEMPORARY TABLE x (\n  a int,\n);\nINSERT INTO x (a) VALUES (1);\n", "",
       {"x", {}, {"a"}, {{"1"}}}},
      {"two blocks: all columns, second name, rows of both",
       "CREATE TABLE a (\n  x int\n);\nINSERT INTO a (x) VALUES (1);\n"
       "CREATE TABLE b (\n  y text\n);\nINSERT INTO b (y) VALUES ('q');\n",
       "",
       {"b", {int_col("x"), text_col("y")}, {"x"}, {{"1"}, {"q"}}}},
      {"a CREATE TABLE line inside an open block starts the next one",
       "CREATE TABLE a (\n  x int,\nCREATE TABLE b (\n  y int\n)\n", "",
       {"b", {int_col("x"), int_col("y")}, {}, {}}},
      {"a CREATE TABLE name replaces the start value", "create table `shop`.`orders` (\n)\n", "start",
       {"orders", {}, {}, {}}},
      {"comments are skipped inside a block too",
       "CREATE TABLE t (\n  -- closes nothing;\n  # hash;\n  /* block;\n  a int\n);\n", "",
       {"t", {int_col("a")}, {}, {}}},

      {"INSERT with a column list", "INSERT INTO users (id, name) VALUES (1,'Ann'),(2,'Bob');", "",
       {"users", {}, {"id", "name"}, {{"1", "Ann"}, {"2", "Bob"}}}},
      {"INSERT with backquoted names", "INSERT INTO `users` (`id`, `name`) VALUES (1,'Ann'),(2,'Bob');",
       "", {"users", {}, {"id", "name"}, {{"1", "Ann"}, {"2", "Bob"}}}},
      {"blanks between tuples", "INSERT INTO t (a, b) VALUES (1,'a'), (2,'b');", "",
       {"t", {}, {"a", "b"}, {{"1", "a"}, {"2", "b"}}}},
      // Without a column list the first tuple is a row, never names: its
      // cells go to the table's CREATE TABLE columns, or, with no block of
      // that table, to the target table's own.
      {"INSERT without a column list", "INSERT INTO users VALUES (1,'Ann');", "",
       {"users", {}, {}, {{"1", "Ann"}}, {{0, 1, kTarget}}}},
      {"INSERT without a column list after a block", kUsersBlock + "INSERT INTO users VALUES (1,'Ann');",
       "", {"users", kUsersColumns, {}, {{"1", "Ann"}}, {{0, 1, 0}}, {{"id", "name", "joined"}}}},
      {"schema prefix stays in an INSERT name", "INSERT INTO shop.orders (id) VALUES (7);", "",
       {"shop.orders", {}, {"id"}, {{"7"}}}},
      {"brackets stay in an INSERT name", "INSERT INTO [dbo].[t] (id) VALUES (7);", "",
       {"[dbo].[t]", {}, {"id"}, {{"7"}}}},
      {"the start value wins over an INSERT name", "INSERT INTO other (a) VALUES (1);", "mine",
       {"mine", {}, {"a"}, {{"1"}}}},
      {"the first column list stays",
       "INSERT INTO t (a, b) VALUES (1, 2);\nINSERT INTO u (b, a) VALUES (3, 4);\n", "",
       {"t", {}, {"a", "b"}, {{"1", "2"}, {"3", "4"}}}},
      {"an empty column list is one empty name", "INSERT INTO t () VALUES (1);", "",
       {"t", {}, {""}, {{"1"}}}},
      {"a ')' before the first '(' yields no list; the next line is tried",
       "INSERT INTO t) (a) VALUES (1);\nINSERT INTO t (b) VALUES (2);\n", "",
       {"t)", {}, {"b"}, {{"1"}, {"2"}}}},
      {"a statement without '(' gives no name; the next one does",
       "INSERT INTO t VALUES 5;\nINSERT INTO u (a) VALUES (6);\n", "",
       {"u", {}, {"a"}, {{"5"}, {"6"}}, {{0, 1, kTarget}}}},
      {"tuples on the following lines belong to the statement",
       "INSERT INTO t (a) VALUES\n(1),\n\t(2);\n(3);\n", "", {"t", {}, {"a"}, {{"1"}, {"2"}}}},
      {"VALUES inside a table name is no keyword", "INSERT INTO values_log (a) VALUES (1);", "",
       {"values_log", {}, {"a"}, {{"1"}}}},
      {"quotes: doubled, each kind closed only by itself, comma inside, NULL, empty, inner blanks",
       "INSERT INTO t (a) VALUES ('O''Hara', 'x,y', NULL, '', \"it's\", ' pad ', \"say \"\"hi\"\"\");", "",
       {"t", {}, {"a"}, {{"O'Hara", "x,y", "", "", "it's", " pad ", "say \"hi\""}}}},
      {"a backslash escapes the next character", "INSERT INTO t (a) VALUES ('x\\'y');", "",
       {"t", {}, {"a"}, {{"x'y"}}}},
      {"a quoted '),' is text", "INSERT INTO t (a) VALUES ('a),b');", "", {"t", {}, {"a"}, {{"a),b"}}}},
      {"a trailing comma gives an empty last cell", "INSERT INTO t (a) VALUES (1,);", "",
       {"t", {}, {"a"}, {{"1", ""}}}},
      {"empty blocks give no row", "INSERT INTO t (a) VALUES (),( ),(1);\nINSERT INTO t (a) VALUES ;\n",
       "", {"t", {}, {"a"}, {{"1"}}}},
      {"lower-case keywords", "insert into t (a) values (1);", "", {"t", {}, {"a"}, {{"1"}}}},
      {"other statements are ignored",
       "INSERT  INTO t (a) VALUES (1);\nREPLACE INTO t (a) VALUES (2);\n"
       "INSERT IGNORE INTO t (a) VALUES (3);\nDROP TABLE IF EXISTS t;\nLOCK TABLES t WRITE;\n",
       "", {"", {}, {}, {}}},
      {"comment lines, also one holding a statement",
       "-- INSERT INTO a (x) VALUES (1);\n# INSERT INTO b (x) VALUES (1);\n"
       "/* note */ INSERT INTO t (a) VALUES (1);\n/*!40101 SET NAMES utf8 */;\n",
       "", {"", {}, {}, {}}},
      {"only the first line of a long comment is skipped",
       "/* start\nINSERT INTO t (a) VALUES (1);\n*/\n", "", {"t", {}, {"a"}, {{"1"}}}},

      // A definition that ends on its line is read whole, and the block
      // closed; the statements after it are read as they come.
      {"a one-line CREATE TABLE",
       "CREATE TABLE t (id INT, a TEXT);\nINSERT INTO t (id, a) VALUES (1, 'x');\n"
       "INSERT INTO t (id, a) VALUES (2, 'y')\n",
       "", {"t", {int_col("id", "AUTO_INCREMENT"), text_col("a")}, {"id", "a"}, {{"1", "x"}, {"2", "y"}}}},
      {"sqlite3's form: no blank before the group, rows without a column list",
       "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT);\nINSERT INTO t VALUES(1,'x');\nINSERT INTO t VALUES(2,'y');\n",
       "",
       {"t", {int_col("id", "AUTO_INCREMENT"), text_col("a")}, {}, {{"1", "x"}, {"2", "y"}}, {{0, 2, 0}},
        {{"id", "a"}}}},
      {"a one-line definition is cut at commas outside quotes and inner parentheses",
       "CREATE TABLE IF NOT EXISTS \"my (t\".[x y] (price DECIMAL(10,2) DEFAULT 0, note TEXT DEFAULT 'a, b)',"
       " CHECK (price IN (1,2)), PRIMARY KEY (price), \"w,x\" int, at datetime,) WITHOUT ROWID;\n"
       "INSERT INTO u (a) VALUES (1);\n",
       "",
       {"my", {text_col("price"), text_col("note"), int_col("wx"), datetime_col("at")}, {"a"}, {{"1"}}}},
      {"a one-line CREATE TABLE without a group ends at its ';'",
       "CREATE TABLE t AS SELECT f(x) FROM u;\nINSERT INTO t (a) VALUES (1);\n", "", {"t", {}, {"a"}, {{"1"}}}},
      {"a group that goes on over the next lines is a block; the first line's column is lost",
       "CREATE TABLE t (id INT,\n  a TEXT\n);\nINSERT INTO t (a) VALUES (1);\n", "",
       {"t", {text_col("a")}, {"a"}, {{"1"}}}},
      {"a byte-order mark hides the first line's statement",
       "\xEF\xBB\xBFINSERT INTO t (a) VALUES (1);\nINSERT INTO u (b) VALUES (2);\n", "",
       {"u", {}, {"b"}, {{"2"}}}},
      {"carriage returns alone do not end lines",
       "CREATE TABLE a (\r  id INT,\r)\rINSERT INTO a (id) VALUES (1);\r", "",
       {"a", {int_col("id", "AUTO_INCREMENT")}, {}, {}}},
      {"CR LF line ends", "CREATE TABLE a (\r\n  id INT\r\n);\r\nINSERT INTO a (id) VALUES (1);\r\n", "",
       {"a", {int_col("id", "AUTO_INCREMENT")}, {"id"}, {{"1"}}}},
      {"empty text", "", "start", {"start", {}, {}, {}}},

      // Unicode: white space is the White_Space list (not U+FEFF, U+200B or
      // U+180E); upper-casing is the full mapping, keyword places are per
      // character.
      {"Unicode white space around lines and cells",
       "\u3000INSERT INTO t (a) VALUES (\u2003'x'\u00A0,\u0085y\u205F);\u00A0\n", "",
       {"t", {}, {"a"}, {{"x", "y"}}}},
      {"a zero-width space is no white space", "\u200BINSERT INTO t (a) VALUES (1);\n", "", {"", {}, {}, {}}},
      {"a column name ends at Unicode white space",
       "CREATE TABLE t (\n  name\u00A0int,\n  \u180Eb int\n)\n", "",
       {"t", {int_col("name"), int_col("\u180Eb")}, {}, {}}},
      {"dotless i and long s upper-case to I and S",
       "\u0131n\u017Fert \u0131nto t (a) VALUE\u017F (1);", "", {"t", {}, {"a"}, {{"1"}}}},
      {"a sharp s cannot stand for the S of VALUES",
       "INSERT INTO t (a) VALUE\u00DF (1);", "", {"t", {}, {"a"}, {}}},
      {"expansions count where a line or its type word is tested",
       "CREATE TABLE t (\n  \uFB01nt_col text,\n  poin\u1E97 text,\n  con\uFB06raint_x int,\n"
       "  ke\u1E99 int,\n  stra\u00DFe text,\n  a \uFB01nt,\n  b b\u0131gint,\n  \u0131ndex int,\n)\n",
       "",
       {"t",
        {text_col("\uFB01nt_col"), text_col("poin\u1E97"), text_col("stra\u00DFe"), int_col("a"), int_col("b")},
        {},
        {}}},
      {"non-ASCII names and cells pass through",
       "INSERT INTO stra\u00DFe (\u00FC) VALUES ('\u00E9t\u00E9', '\u65E5\u672C');", "",
       {"stra\u00DFe", {}, {"\u00FC"}, {{"\u00E9t\u00E9", "\u65E5\u672C"}}}},
      {"invalid UTF-8 inside a valid-looking line is kept as bytes",
       "INSERT INTO t\xFF (a) VALUES ('\xFF\xFE', 2, '\xE2\x80');\n\xC3", "",
       {"t\xFF", {}, {"a"}, {{"\xFF\xFE", "2", "\xE2\x80"}}}},
  };
}

// What the dump tools write: a statement runs to the ';' that ends it
// outside quotes; quotes, escapes and NULL are the syntax's, the rest is
// the value.
std::vector<DumpCase> value_cases() {
  return {
      {"a quoted text runs across lines; what it holds is no line of its own",
       "INSERT INTO t (a) VALUES ('x\n-- no comment\nCREATE TABLE y (\n'),\n('z');\nINSERT INTO t (a) VALUES (2);",
       "", {"t", {}, {"a"}, {{"x\n-- no comment\nCREATE TABLE y (\n"}, {"z"}, {"2"}}}},
      {"';', ',', parentheses and the other quote inside quotes are text",
       "INSERT INTO t (a) VALUES ('a;b', \"c),(d\"), ('\"', \"'\", ')');", "",
       {"t", {}, {"a"}, {{"a;b", "c),(d"}, {"\"", "'", ")"}}}},
      {"MySQL's escapes; \\% and \\_ keep their backslash; others stand for the character",
       R"(INSERT INTO t (a) VALUES ('\0|\'|\"|\b|\n|\r|\t|\Z|\\|\%|\_|\x|\é'), ("\"\\"), ('end\\');)", "",
       {"t", {}, {"a"},
        {{"\0|'|\"|\b|\n|\r|\t|\x1A|\\|\\%|\\_|x|\u00E9"s}, {"\"\\"}, {"end\\"}}}},
      {"standard-conforming strings: a backslash is itself, until they are turned off",
       "SET standard_conforming_strings = on;\n"
       "INSERT INTO t (a) VALUES ('C:\\new\\', 'it''s');\n"
       "SET standard_conforming_strings TO 'off';\n"
       "INSERT INTO t (a) VALUES ('C:\\\\new');\n",
       "", {"t", {}, {"a"}, {{"C:\\new\\", "it's"}, {"C:\\new"}}}},
      {"a PRAGMA line (SQLite's, which has no escapes): a backslash is itself",
       "PRAGMA foreign_keys=OFF;\nCREATE TABLE t(a TEXT DEFAULT 'x\\', b TEXT);\n"
       "INSERT INTO t VALUES('C:\\new\\','it''s');\n",
       "", {"t", {text_col("a"), text_col("b")}, {}, {{"C:\\new\\", "it's"}}, {{0, 1, 0}}, {{"a", "b"}}}},
      {"lines that merely look like the setting change nothing",
       "SETTINGS standard_conforming_strings = on;\nSET standard_conforming_strings_x = on;\n"
       "-- SET standard_conforming_strings = on;\nPRAGMAS x;\n-- PRAGMA x;\nINSERT INTO t (a) VALUES ('\\n');\n",
       "", {"t", {}, {"a"}, {{"\n"}}}},
      {"an unquoted NULL in any case is empty; a quoted one is the word",
       "INSERT INTO t (a) VALUES (NULL, null, nUlL , 'NULL', \"null\", NULLS, (NULL)), (NULL);", "",
       {"t", {}, {"a"}, {{"", "", "", "NULL", "null", "NULLS", "(NULL)"}, {""}}}},
      {"blanks outside quotes are syntax, texts beside quotes are kept",
       "INSERT INTO t (a) VALUES (  7  , _utf8mb4'x' , 'a' 'b', point(1, 2), -1.5e3);", "",
       {"t", {}, {"a"}, {{"7", "_utf8mb4x", "a b", "point(1, 2)", "-1.5e3"}}}},
      {"two statements on one line", "INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (2); -- done",
       "", {"t", {}, {"a"}, {{"1"}, {"2"}}}},
      {"what follows the last tuple gives no row",
       "INSERT INTO t (a) VALUES (1) ON DUPLICATE KEY UPDATE a = VALUES(a), b = ';';\n"
       "INSERT INTO t (a) VALUES (2) RETURNING a;\n",
       "", {"t", {}, {"a"}, {{"1"}, {"2"}}}},
      {"a quote that never closes runs to the end of the text",
       "INSERT INTO t (a) VALUES ('open);\nINSERT INTO t (a) VALUES (2);\n", "",
       {"t", {}, {"a"}, {{"open);\nINSERT INTO t (a) VALUES (2);\n"}}}},
      {"a statement without ';' runs to the end of the text",
       "INSERT INTO t (a) VALUES (1),\n(2)", "", {"t", {}, {"a"}, {{"1"}, {"2"}}}},
      {"a column list without VALUES gives no row; the statement still ends at its ';'",
       "INSERT INTO t (a) SELECT 'x;y';\nINSERT INTO t (b) VALUES (1);\n", "",
       {"t", {}, {"a"}, {{"1"}}}},
      {"pg_dump --rows-per-insert", "INSERT INTO public.t VALUES\n\t(1, 'a'),\n\t(2, NULL);\n", "",
       {"public.t", {}, {}, {{"1", "a"}, {"2", ""}}, {{0, 2, kTarget}}}},
      {"rows without a column list take their own table's block; the last block of a name counts",
       "CREATE TABLE a (\n  x int\n);\nCREATE TABLE b (\n  old int\n);\nCREATE TABLE `b` (\n  y int,\n  z text\n);\n"
       "INSERT INTO a VALUES (1);\nINSERT INTO `b` VALUES (2,3),(4,5);\nINSERT INTO public.b VALUES (6,7);\n"
       "INSERT INTO a (x) VALUES (8);\nINSERT INTO c VALUES (9);\nINSERT INTO a VALUES (10);\n",
       "",
       {"b",
        {int_col("x"), int_col("old"), int_col("y"), text_col("z")},
        {"x"},
        {{"1"}, {"2", "3"}, {"4", "5"}, {"6", "7"}, {"8"}, {"9"}, {"10"}},
        {{0, 1, 0}, {1, 4, 1}, {5, 6, kTarget}, {6, 7, 0}},
        {{"x"}, {"y", "z"}}}},
  };
}

// The last value case traces the listless runs. Row 0 from a takes a's block, names index 0. Rows
// 1 to 3 come from `b` and public.b and form one run that takes b's last block, (y, z), at index
// 1. Row 4 has a column list and joins no run. Row 5's table c has no block, so it takes kTarget.
// Row 6 from a reuses index 0 rather than adding a list.
TEST(ParseSqlDump, ReadsValuesAsDumpToolsWriteThem) {
  for (const DumpCase& c : value_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_sql_dump(c.text, c.start), c.expected);
  }
}

// Upper-casing also decides which line starts are tested. A line whose upper-cased text starts
// with CONSTRAINT, KEY or INDEX gives no column, even when ligatures, a dotless i or a letter with
// a ring produce that spelling. A type word counts as INT when its upper-cased form holds INT, so
// a type spelled with the fi ligature or a dotless i still counts. With only carriage returns the
// whole text is one line: the definition is read, but the INSERT behind it adds no row.
TEST(ParseSqlDump, FollowsTheLineRules) {
  for (const DumpCase& c : dump_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_sql_dump(c.text, c.start), c.expected);
  }
}

// One INSERT of 20000 tuples sits on a single line. It must be scanned whole, so all rows come
// back with the first and last intact.
TEST(ParseSqlDump, KeepsLongLinesWhole) {
  std::string line = "INSERT INTO t (a, b) VALUES ";
  constexpr int kRows = 20000;
  for (int i = 0; i < kRows; ++i) {
    if (i) line += ",";
    line += "(" + std::to_string(i) + ",'v" + std::to_string(i) + "')";
  }
  line += ";";
  const ParsedDump dump = parse_sql_dump(line, "");
  ASSERT_EQ(dump.rows_to_insert.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(dump.rows_to_insert.front(), (std::vector<std::string>{"0", "v0"}));
  EXPECT_EQ(dump.rows_to_insert.back(),
            (std::vector<std::string>{std::to_string(kRows - 1), "v" + std::to_string(kRows - 1)}));
}

// The line must start with "CREATE TABLE" and one separator, or with the name itself, as "CREATE
// TABLES" gives "S". An optional IF NOT EXISTS is skipped even with no blank after it. The name is
// the part after the last '.', with its quotes or brackets removed, and it is cut at white space
// or '(' even inside quotes, as "`my table`" gives "my". An empty name, a missing name or any
// other wording gives nullopt.
TEST(ParseCreateTableName, ReadsTheName) {
  struct Case {
    const char* line;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"CREATE TABLE users (", "users"},
      {"create table Users(", "Users"},
      {"CREATE TABLE IF NOT EXISTS shop.orders (", "orders"},
      {"create table if not exists `a`.`b` (", "b"},
      {"CREATE TABLE IF NOT EXISTSfoo (", "foo"},
      {"create table [dbo].[Items](", "Items"},
      {"CREATE TABLE `my table` (", "my"},
      {"CREATE TABLE \"q\" (", "q"},
      {"CREATE TABLE x.y.z", "z"},
      {"CREATE TABLE [a[b]] (", "a[b"},
      {"CREATE TABLE\tfoo(", "foo"},
      {"CREATE TABLE\u3000foo\u00A0(", "foo"},
      {"CREATE TABLE stra\u00DFe (", "stra\u00DFe"},
      {"CREATE TABLES", "S"},
      {"CREATE TABLE (", std::nullopt},
      {"CREATE TABLE", std::nullopt},
      {"CREATE TABLE IF NOT EXISTS", std::nullopt},
      {"CREATE TABLE `` (", std::nullopt},
      {"CREATE TABLE a. (", std::nullopt},
      {"CREATE TABL", std::nullopt},
      {"CREATE  TABLE x", std::nullopt},
      {"CREATE TEMPORARY TABLE x (", std::nullopt},
      {"\u0131NSERT", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_create_table_name(c.line), c.name);
  }
}

// Full case mapping can turn one character into several: sharp s becomes SS and the ffi ligature
// becomes FFI. The lower, title and upper forms of one letter all meet at its upper form, and both
// sigmas become capital sigma. Characters already upper case, or with no mapping, pass through
// unchanged. A byte that is not valid UTF-8 becomes U+FFFD.
TEST(UnicodeUpper, UsesTheFullMapping) {
  struct Case {
    const char* text;
    const char* upper;
  };
  const Case cases[] = {
      {"abc xyz 019_-!", "ABC XYZ 019_-!"},
      {"stra\u00DFe", "STRASSE"},
      {"\u01C6 \u01C5 \u01C4", "\u01C4 \u01C4 \u01C4"},  // dž, Dž, DŽ all become DŽ
      {"\uFB03", "FFI"},
      {"\u03C3\u03C2", "\u03A3\u03A3"},  // both sigmas
      {"\u0390", "\u0399\u0308\u0301"},
      {"\u0149", "\u02BCN"},
      {"\u0131\u017F", "IS"},
      {"\u00E9\u00FF", "\u00C9\u0178"},
      {"\u0130\u212A\u00C5", "\u0130\u212A\u00C5"},  // already upper case
      {"\u24D0\U00010428\uAB70", "\u24B6\U00010400\u13A0"},
      {"\u65E5\uFEFF", "\u65E5\uFEFF"},
      {"a\xFF" "b", "A\uFFFDB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode_to_upper(c.text), c.upper);
  }
}

// Both tests compare the needle with the upper-cased text rather than the original, so a match can
// start or end partway through one character's expansion. An upper-case character never splits
// into look-alike letters, so the Kelvin sign does not match K. "aaab" must still contain "AAB",
// so the search restarts after a partial match. An empty needle matches any text. The invalid byte
// before "int" becomes a replacement character, so the text contains INT but does not start with
// it.
TEST(UnicodeUpper, TestsTheUpperCasedText) {
  struct Case {
    const char* text;
    const char* needle;
    bool starts;
    bool contains;
  };
  const Case cases[] = {
      {"straße", "STRASSE", true, true},
      {"\u00DF", "S", true, true},  // a prefix may end inside an expansion
      {"x\uFB01", "I", false, true},
      {"\uFB01nt", "INT", false, true},  // a match may start inside one
      {"poin\u1E97", "INT", false, true},
      {"\u01C6", "DZ", false, false},  // DŽ is one character, not D and Z
      {"\u212Aey", "KEY", false, false},
      {"\u0131nt", "INT", true, true},
      {"aaab", "AAB", false, true},
      {"ab", "ABC", false, false},
      {"", "", true, true},
      {"x", "", true, true},
      {"\xFF" "int", "INT", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.needle);
    EXPECT_EQ(upper_starts_with(c.text, c.needle), c.starts);
    EXPECT_EQ(upper_contains(c.text, c.needle), c.contains);
  }
}

// Spans are byte offsets into the original text, begin inclusive and end exclusive, and both fall
// on character boundaries. "VALUE" plus a two-byte long s ends at 7, and VALUES after a two-byte
// sharp s begins at 2. A keyword that would use only part of one character's expansion is not
// found, so FI is not inside the fi ligature and SS is not inside a sharp s. "VALUEVALUES" yields
// the later whole match at 5.
TEST(UnicodeUpper, FindsKeywordsCharacterByCharacter) {
  struct Case {
    const char* text;
    const char* keyword;
    std::optional<std::pair<std::size_t, std::size_t>> span;
  };
  const Case cases[] = {
      {"x values_log", "VALUES", std::pair<std::size_t, std::size_t>{2, 8}},
      {"VALUEVALUES", "VALUES", std::pair<std::size_t, std::size_t>{5, 11}},
      {"VALUE\u017F (1)", "VALUES", std::pair<std::size_t, std::size_t>{0, 7}},
      {"\u00DFVALUES", "VALUES", std::pair<std::size_t, std::size_t>{2, 8}},
      {"\xFFvalues", "VALUES", std::pair<std::size_t, std::size_t>{1, 7}},
      {"fi", "FI", std::pair<std::size_t, std::size_t>{0, 2}},
      {"VALUE\u00DF (1)", "VALUES", std::nullopt},
      {"\uFB01", "FI", std::nullopt},
      {"\u00DF", "SS", std::nullopt},
      {"VALUE", "VALUES", std::nullopt},
      {"", "VALUES", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.keyword);
    const std::optional<KeywordSpan> found = find_upper_keyword(c.text, c.keyword);
    ASSERT_EQ(found.has_value(), c.span.has_value());
    if (found) {
      EXPECT_EQ(found->begin, c.span->first);
      EXPECT_EQ(found->end, c.span->second);
    }
  }
}

}  // namespace
}  // namespace tavin
