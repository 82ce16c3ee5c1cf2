/*
 * Tests import_mysql_command through the ImportTest fixture. Each import queues a path as the file
 * dialog's answer. The command then reads the file, parses it as an SQL dump, fills the rows into
 * the named table, a table the dump creates or the big_data_pool default, saves the database and
 * replies with the UI snapshot. The fixtures are real mysqldump, pg_dump and sqlite3 dumps plus
 * hand-written text. Failed saves come from FailingRename and must roll back memory and file
 * alike. parse_sql_dump and fill_imported_rows are also called directly on a 50 000-column table.
 */
#include "commands/import_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "commands/open_workspace.h"
#include "support/child.h"
#include "support/command_fixture.h"
#include "support/failing_rename.h"
#include "support/plain_rows.h"
#include "workspace/workspace_json.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::to_rows;
using testing::write_file;

// The fixtures folder is found from this source file's own path, so it must exist at that path
// when the tests run.
const fs::path kFixtures = fs::path(__FILE__).parent_path().parent_path() / "import" / "fixtures";

class ImportTest : public testing::CommandTest {
 protected:
  // Queues `path` as the dialog's answer and runs the import.
  CommandReply import(const fs::path& path, const std::string& active_table = "") {
    // Each import takes one queued answer from the fake dialog.
    app.choices.push_back(DialogChoice{DialogChoice::Kind::kPath, path});
    return call("import_mysql_command", {{"activeTable", active_table}});
  }
  fs::path dump(std::string_view text) {
    // Every call overwrites the same dump.sql in the temp folder.
    const fs::path path = temp_dir() / "dump.sql";
    write_file(path, text);
    return path;
  }
  static json ok_reply(const CommandReply& reply) {
    EXPECT_TRUE(reply.ok) << reply.payload;
    // On failure this returns an object whose tables_json is an empty object, so the comparisons
    // that follow fail instead of throwing.
    return reply.ok ? json::parse(reply.payload) : json::object({{"tables_json", "{}"}});
  }
  static Workspace workspace_of(const json& snapshot) {
    Result<Workspace> read = workspace_from_json(snapshot.at("tables_json").get<std::string>());
    EXPECT_TRUE(read.ok()) << read.error();
    // An unreadable snapshot becomes an empty Workspace, which then fails the comparison.
    return read.ok() ? read.value() : Workspace{};
  }
};

// The rows that make-real-dumps.sh put into both servers, as every one of
// its dumps must bring them back: quotes, escapes and NULLs gone, nothing
// else touched.
std::vector<Row> customer_rows() {
  const auto row = [](const char* id, const char* name, const char* email, const char* visits, const char* joined,
                      const char* last_seen, const char* note) {
    return Row{{"id", id},         {"name", name},           {"email", email}, {"visits", visits},
               {"joined", joined}, {"last_seen", last_seen}, {"note", note}};
  };
  // Row 5's name is the text NULL, not a null, and must come back unchanged.
  return {
      row("1", "Ann Lee", "ann@example.com", "3", "2020-01-02", "2024-01-02 10:00:00", "plain, with a comma\tand a tab"),
      row("2", "Bo O'Neil", "bo@example.org", "", "2020-01-31", "", "says \"hi\"; then leaves"),
      row("3", "Zo\u00EB Brandt", "", "0", "", "2024-03-04 05:06:07", "a),(b (nested) ends;"),
      row("4", "\u0141ukasz \u017B\u00F3\u0142\u0107", "lz@example.pl", "12", "2021-06-30", "",
          "C:\\temp\\new\nsecond line \\"),
      row("5", "NULL", "null@example.com", "", "1999-12-31", "2000-01-01 00:00:00", ""),
  };
}

TEST_F(ImportTest, RealDumpsImportWhole) {
  // MariaDB's datetime is a DATETIME; PostgreSQL's timestamp is not.
  const std::vector<TdbColumn> mysql_columns = {
      {"id", "INT", "", "AUTO_INCREMENT"},     {"name", "VARCHAR", "255", "NONE"},
      {"email", "VARCHAR", "255", "NONE"},     {"visits", "INT", "", "NONE"},
      {"joined", "VARCHAR", "255", "NONE"},    {"last_seen", "DATETIME", "", "NONE"},
      {"note", "VARCHAR", "255", "NONE"}};
  // Only last_seen differs between the MariaDB and PostgreSQL expectations.
  std::vector<TdbColumn> pg_columns = mysql_columns;
  pg_columns[5] = {"last_seen", "VARCHAR", "255", "NONE"};

  struct Case {
    const char* file;
    // A reference is enough here: both column vectors outlive the cases array.
    const std::vector<TdbColumn>& columns;
  };
  const Case cases[] = {
      {"mysqldump-default.sql", mysql_columns},
      {"mysqldump-skip-extended-insert.sql", mysql_columns},
      {"mysqldump-complete-insert.sql", mysql_columns},
      {"pg_dump-inserts.sql", pg_columns},
      {"pg_dump-column-inserts.sql", pg_columns},
      {"pg_dump-rows-per-insert-3.sql", pg_columns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Reopening the workspace for each case starts every case with no tables.
    open_workspace("shop");
    json snapshot = ok_reply(import(kFixtures / c.file));
    const Workspace expected{{"customers", {c.columns, customer_rows()}}};
    EXPECT_EQ(workspace_of(snapshot), expected);
    // The reply and the fixture's live tables must both equal the expected workspace.
    EXPECT_EQ(tables(), expected);
  }
}

// make-sqlite3-dumps.sh: sqlite3's .dump writes each CREATE TABLE as it was
// made (here once on one line, once over several) and rows without a column
// list, which fill the table's columns in order. Backslashes are themselves;
// a blob X'..' arrives as its X and hex digits, NULL as an empty cell.
TEST_F(ImportTest, Sqlite3DumpsImportWhole) {
  const std::vector<TdbColumn> columns = {
      {"id", "INT", "", "AUTO_INCREMENT"}, {"name", "VARCHAR", "255", "NONE"},
      {"email", "VARCHAR", "255", "NONE"}, {"visits", "INT", "", "NONE"},
      {"joined", "VARCHAR", "255", "NONE"}, {"last_seen", "DATETIME", "", "NONE"},
      {"note", "VARCHAR", "255", "NONE"},  {"balance", "VARCHAR", "255", "NONE"},
      {"photo", "VARCHAR", "255", "NONE"}};
  const auto row = [](const char* id, const char* name, const char* email, const char* visits, const char* joined,
                      const char* last_seen, const char* note, const char* balance, const char* photo) {
    return Row{{"id", id},         {"name", name},           {"email", email}, {"visits", visits},
               {"joined", joined}, {"last_seen", last_seen}, {"note", note},   {"balance", balance},
               {"photo", photo}};
  };
  const std::vector<Row> rows = {
      row("1", "Ann Lee", "ann@example.com", "3", "2020-01-02", "2024-01-02 10:00:00", "plain, with a comma\tand a tab",
          "12.5", "X00ff"),
      row("2", "Bo O'Neil", "bo@example.org", "", "2020-01-31", "", "says \"hi\"; then leaves", "", ""),
      row("3", "Zo\u00EB Brandt", "", "0", "", "2024-03-04 05:06:07", "a),(b (nested) ends;", "-0.25", "X"),
      row("4", "\u0141ukasz \u017B\u00F3\u0142\u0107", "lz@example.pl", "12", "2021-06-30", "", "C:\\temp\\new \\",
          "1.0e+100", "Xdeadbeef"),
      row("5", "NULL", "null@example.com", "", "1999-12-31", "2000-01-01 00:00:00", "", "0.0", ""),
  };
  for (const char* file : {"sqlite3-dump.sql", "sqlite3-dump-multi-line.sql"}) {
    SCOPED_TRACE(file);
    open_workspace("lite");
    const Workspace expected{{"customers", {columns, rows}}};
    EXPECT_EQ(workspace_of(ok_reply(import(kFixtures / file))), expected);
    EXPECT_EQ(tables(), expected);
  }

  // Columns c01 to c60, INTEGER and TEXT in turn; row r holds r*100+c or
  // the text r:c, NULL in every seventh column of row 2.
  TdbTable wide;
  // Odd columns are INT and even ones VARCHAR; numbers below 10 get a leading zero (c01 to c09).
  for (int c = 1; c <= 60; ++c) {
    const std::string name = (c < 10 ? "c0" : "c") + std::to_string(c);
    wide.columns.push_back(c % 2 ? TdbColumn{name, "INT", "", "NONE"} : TdbColumn{name, "VARCHAR", "255", "NONE"});
  }
  for (int r = 1; r <= 3; ++r) {
    Row cells;
    for (int c = 1; c <= 60; ++c) {
      // For example, row 1 column 3 gives "103", row 3 column 4 gives "3:4", and row 2 columns 7
      // and 14 are empty.
      const std::string value = r == 2 && c % 7 == 0 ? ""
                                : c % 2            ? std::to_string(r * 100 + c)
                                                   : std::to_string(r) + ":" + std::to_string(c);
      cells.set(wide.columns[static_cast<std::size_t>(c - 1)].name, value);
    }
    wide.rows.push_back(cells);
  }
  open_workspace("wide");
  EXPECT_EQ(workspace_of(ok_reply(import(kFixtures / "sqlite3-dump-wide.sql"))), (Workspace{{"wide", wide}}));
}

TEST_F(ImportTest, WithoutANameTheRowsGoToTheDefaultTable) {
  // All three count as no name, so rows go to big_data_pool. Text that is not SQL still creates
  // the table, with the default columns and no rows.
  for (const char* active : {"", "   ", " TABLE "}) {
    SCOPED_TRACE(active);
    open_workspace("plain");
    json snapshot = ok_reply(import(dump("{\"not\": \"sql\"}\n"), active));
    const Workspace expected{{"big_data_pool", {default_import_columns(), {}}}};
    EXPECT_EQ(workspace_of(snapshot), expected);
  }
  // Shows the dialog was opened with these filter settings.
  ASSERT_FALSE(app.filters_shown.empty());
  EXPECT_EQ(app.filters_shown.back().name, "Database Scripts & Data");
  EXPECT_EQ(app.filters_shown.back().extensions, (std::vector<std::string>{"sql", "json", "csv"}));
  EXPECT_TRUE(app.lock_was_free);

  open_workspace("lower");
  // "table" in lower case is taken as a real name, unlike " TABLE " above.
  EXPECT_EQ(workspace_of(ok_reply(import(dump(""), "table"))).count("table"), 1u);
}

TEST_F(ImportTest, RowsAppendToAnExistingTableUnderItsOwnColumns) {
  const std::vector<TdbColumn> columns = {{"id", "INT", "", "AUTO_INCREMENT"},
                                          {"score", "INT", "", "NONE"},
                                          {"name", "VARCHAR", "255", "NONE"},
                                          {"created_at", "DATETIME", "", "NONE"}};
  open_workspace("people", {{"people", {columns, {{{"id", "4"}}, {{"id", "5"}}, {{"id", "9"}}}}}});
  // The dump names table other, but the rows go into the active table people. NULL and '' become
  // empty cells, 'null' in quotes stays text, and \' becomes a plain quote.
  const fs::path file = dump(
      "INSERT INTO other (score, name) VALUES (NULL, 'O\\'Brien'), ('', NULL), (7, 'null');\n");
  ok_reply(import(file, "people"));
  const std::vector<Row> rows = to_rows(tables().at("people").rows);
  ASSERT_EQ(rows.size(), 6u);
  // created_at is left out of the dump, and each appended row gets the same filled-in time for it.
  EXPECT_EQ(rows[3], (Row{{"id", "4"}, {"score", ""}, {"name", "O'Brien"}, {"created_at", "2026-09-24 12:00:00"}}));
  EXPECT_EQ(rows[4], (Row{{"id", "5"}, {"score", ""}, {"name", ""}, {"created_at", "2026-09-24 12:00:00"}}));
  EXPECT_EQ(rows[5], (Row{{"id", "6"}, {"score", "7"}, {"name", "null"}, {"created_at", "2026-09-24 12:00:00"}}));
  EXPECT_EQ(tables().at("people").columns, columns);
}

TEST_F(ImportTest, NullIsAnEmptyCellInEveryColumnType) {
  open_workspace("ids");
  // Unquoted NULL in any letter case becomes an empty cell, while a quoted 'NULL' stays text. The
  // trailing comma before ")" in CREATE TABLE is accepted.
  ok_reply(import(dump("CREATE TABLE t (\n  id int,\n  code varchar(3),\n  n INT,\n);\n"
                       "INSERT INTO t (id, code, n) VALUES (NULL, NULL, ''), (null, 'NULL', 'NULL');\n")));
  EXPECT_EQ(tables().at("t").rows, (std::vector<Row>{{{"id", ""}, {"code", ""}, {"n", ""}},
                                                     {{"id", ""}, {"code", "NULL"}, {"n", "NULL"}}}));
}

TEST_F(ImportTest, RowsWithoutAColumnListFillTheirTablesColumnsInOrder) {
  // Two tables in one dump: each row fills the columns of its own table's
  // block; a table the dump does not create takes the target's columns.
  open_workspace("two");
  ok_reply(import(dump("CREATE TABLE a (\n  id int,\n  x text\n);\nCREATE TABLE b (\n  y text,\n  created_at datetime\n);\n"
                       "INSERT INTO a VALUES (7,'ax'),(8,'ay');\nINSERT INTO b VALUES ('by','2001-02-03 04:05:06');\n"
                       "INSERT INTO c VALUES (9,'cx','cy');\n")));
  // Here every row of all three tables ends up in b. a's (7,'ax') fills id and x, b's row gets id
  // 3 as the third row, and c's three values fill id, x and y.
  EXPECT_EQ(tables().at("b").rows,
            (std::vector<Row>{{{"id", "7"}, {"x", "ax"}, {"created_at", "2026-09-24 12:00:00"}},
                              {{"id", "8"}, {"x", "ay"}, {"created_at", "2026-09-24 12:00:00"}},
                              {{"id", "3"}, {"y", "by"}, {"created_at", "2001-02-03 04:05:06"}},
                              {{"id", "9"}, {"x", "cx"}, {"y", "cy"}}}));

  // Rows alone: the existing table's columns, or the default columns of a
  // new one, in their order.
  const std::vector<TdbColumn> columns = {{"name", "VARCHAR", "255", "NONE"}, {"id", "INT", "", "AUTO_INCREMENT"}};
  open_workspace("rows", {{"crew", {columns, {}}}});
  // The dump's table name is ignored for crew. ('Bob') fills only the first column, and the extra
  // third value of the last tuple is dropped.
  ok_reply(import(dump("INSERT INTO elsewhere VALUES ('Ann', 41), ('Bob'), ('Cy', 43, 'extra');\n"), "crew"));
  EXPECT_EQ(tables().at("crew").rows,
            (std::vector<Row>{{{"name", "Ann"}, {"id", "41"}}, {{"name", "Bob"}}, {{"name", "Cy"}, {"id", "43"}}}));
  open_workspace("fresh");
  // With no target and no CREATE TABLE, the new table people takes default_import_columns: id,
  // username, active and created_at, in that order.
  ok_reply(import(dump("INSERT INTO people VALUES (5, 'zed', 1, '2020-01-01 00:00:00');\n")));
  EXPECT_EQ(tables().at("people"),
            (TdbTable{default_import_columns(),
                      {{{"id", "5"}, {"username", "zed"}, {"active", "1"}, {"created_at", "2020-01-01 00:00:00"}}}}));
}

// Every row of a wide table is built in one pass over its columns: neither
// a search of the column list per column nor an insert into the middle of
// the row per cell, which took over 15 s for these 50 000 columns.
TEST(FillImportedRows, WideTablesFillInOnePass) {
  constexpr int kColumns = 50000;
  std::string text = "CREATE TABLE wide (\n";
  std::string list;
  std::string tuple;
  // Names in falling byte order, so that no row is built in key order.
  const auto name = [](int c) { return "c" + std::to_string(kColumns - c); };
  for (int c = 0; c < kColumns; ++c) {
    text += "  " + name(c) + " int,\n";
    list += (c ? ", " : "") + name(c);
    tuple += (c ? "," : "") + std::to_string(c);
  }
  // There are two rows with a column list and one without, so both ways of filling a row are
  // timed.
  text += ");\nINSERT INTO wide (" + list + ") VALUES (" + tuple + "),(" + tuple + ");\n";
  text += "INSERT INTO wide VALUES (" + tuple + ");\n";

  // Gives parse_sql_dump an empty string as its second argument. The parsed columns are put on the
  // table first, so fill_imported_rows has columns to map the values onto.
  ParsedDump dump = parse_sql_dump(text, "");
  TdbTable table;
  table.columns = dump.columns_to_create;
  fill_imported_rows(table, std::move(dump));
  ASSERT_EQ(table.rows.size(), 3u);
  for (const Row& row : table.rows) {
    ASSERT_EQ(row.size(), static_cast<std::size_t>(kColumns));
    // Checks the first, second, middle and last column of each row.
    for (int c : {0, 1, kColumns / 2, kColumns - 1}) {
      const std::string* cell = row.find(name(c));
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(*cell, std::to_string(c));
    }
  }
}

TEST_F(ImportTest, RefusalsChangeNothing) {
  open_workspace("keep", {{"t", {{}, {{{"a", "1"}}}}}});
  const Workspace before = tables();

  // An empty DialogChoice stands for a cancelled dialog.
  app.choices.push_back(DialogChoice{});
  EXPECT_EQ(err("import_mysql_command", {{"activeTable", ""}}), "Operation cancelled by user.");
  app.choices.push_back(DialogChoice{DialogChoice::Kind::kNotAPath, {}});
  EXPECT_EQ(err("import_mysql_command", {{"activeTable", ""}}), "Failed to resolve path buffer");
  // These bytes are not valid UTF-8, so the read is refused before any parsing.
  EXPECT_EQ(import(dump(std::string_view("\xFF\xFEI\0N\0", 6))).payload, "Failed to read file: stream did not contain valid UTF-8");
  EXPECT_EQ(import(temp_dir() / "missing.sql").payload,
            "Failed to read file: No such file or directory (os error 2)");

  {
    testing::FailingRename refuse;
    ScopedFileSteps failing(refuse);
    EXPECT_EQ(import(dump("INSERT INTO t (a) VALUES (2);")).payload,
              "Failed to save database " + data_path("keep.tdb") + ": " + testing::kSaveRefused);
  }
  // Neither the failed save nor any refusal before it changed the tables.
  EXPECT_EQ(tables(), before);

  login("guest");
  const std::size_t dialogs = app.filters_shown.size();
  EXPECT_EQ(err("import_mysql_command", {{"activeTable", ""}}),
            "ACCESS_DENIED: Your account does not have permission for this operation.");
  // The guest is refused before the dialog opens, so no new filter set is recorded.
  EXPECT_EQ(app.filters_shown.size(), dialogs);
}

// A failed save takes out exactly what the import put in, whether it
// appended to a table or created one, and a later import counts on from
// the table as it was.
TEST_F(ImportTest, AFailedSaveTakesOutTheRowsOrTheTableTheImportAdded) {
  const struct {
    const char* name;
    std::string dump;
    std::string table;
    std::vector<Row> rows_after;  // of `table`, after an import that saved
  } cases[] = {
      {"rows appended", "INSERT INTO t (a) VALUES ('2'), ('3');", "t",
       {{{"id", "1"}, {"a", "1"}}, {{"id", "2"}, {"a", "2"}}, {{"id", "3"}, {"a", "3"}}}},
      {"table created", "CREATE TABLE fresh (\n  a varchar(9),\n  b int\n);\nINSERT INTO fresh VALUES ('x', 1);",
       "fresh", {{{"a", "x"}, {"b", "1"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Workspace before = {{"t", {{{"id", "INT", "", "AUTO_INCREMENT"}, {"a", "TEXT", "", "NONE"}},
                                     {{{"id", "1"}, {"a", "1"}}}}},
                              {"u", {{}, {{{"k", "v"}}}}}};
    open_workspace("keep", before);
    // The file's bytes from before, to show the failed save left the file as it was.
    const std::string file_before = testing::read_file(data_dir() / "keep.tdb");
    {
      testing::FailingRename refuse;
      ScopedFileSteps failing(refuse);
      EXPECT_EQ(import(dump(c.dump), c.table).payload,
                "Failed to save database " + data_path("keep.tdb") + ": " + testing::kSaveRefused);
    }
    EXPECT_EQ(tables(), before);
    EXPECT_EQ(testing::read_file(data_dir() / "keep.tdb"), file_before);

    // The same import run again succeeds. The appended ids go on from 1 to 2 and 3, so the
    // rolled-back rows left no trace in the count.
    const Workspace after = workspace_of(ok_reply(import(dump(c.dump), c.table)));
    EXPECT_EQ(after, tables());
    ASSERT_TRUE(after.contains(c.table));
    EXPECT_EQ(after.at(c.table).rows, c.rows_after);
  }
}

// The reply carries the tables escaped once, as they are written, in the
// very bytes of the snapshot made from their text.
TEST_F(ImportTest, TheReplyIsTheSnapshotOfTheTablesText) {
  // Quotes and backslashes in the table name, column and cell check that the reply escapes the
  // text exactly once.
  open_workspace("demo", {{"q\"uote", {{{"a\\b", "TEXT", "", "NONE"}}, {{{"a\\b", "say \"hi\"\n\\"}}}}}});
  const CommandReply reply = import(dump("INSERT INTO q (a) VALUES ('x\\\"y');"), "q\"uote");
  ASSERT_TRUE(reply.ok) << reply.payload;
  UiData expected;
  expected.tables_json = workspace_to_json(tables());
  // current_db is the database path with its .tdb suffix taken off.
  expected.current_db = strip_tdb_extension(data_path("demo.tdb"));
  expected.available_dbs = {"demo"};
  expected.engine_latency = "0 ms";
  expected.audit_log = audit_log();
  EXPECT_EQ(reply.payload, to_json(expected));
}

// In a child: an import that blocks or reads for ever fails the case
// instead of hanging the test program.
TEST_F(ImportTest, ADialogAnswerThatIsNoRegularFileIsRefusedWithoutBlocking) {
  open_workspace("keep", {{"t", {{}, {{{"a", "1"}}}}}});
  const Workspace before = tables();
  // A FIFO with no writer blocks on open, and /dev/zero never ends a read; both must be refused as
  // not a regular file.
  ASSERT_EQ(::mkfifo((temp_dir() / "dump.sql").c_str(), 0600), 0);
  for (const fs::path& path : {temp_dir() / "dump.sql", fs::path("/dev/zero")}) {
    SCOPED_TRACE(path);
    const testing::ChildOutcome outcome = testing::run_in_child(
        [&] {
          const CommandReply reply = import(path);
          return reply.payload + (tables() == before ? "" : " (and the workspace changed)");
        },
        testing::ChildLimits{.seconds = 20, .address_space_headroom = std::uint64_t{1} << 30});
    EXPECT_EQ(outcome.text(), "Failed to read file: " + std::string(kNotARegularFile));
  }
}

TEST_F(ImportTest, WithNoWorkspaceOpenItRefusesAndNoTableRemains) {
  login("user");
  // The user is logged in but has opened no workspace, so the import is refused and no table is
  // left behind.
  const CommandReply reply = import(dump("INSERT INTO t (a) VALUES (1);"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.payload, kNoWorkspaceOpenText);
  EXPECT_TRUE(tables().empty());
}

TEST_F(ImportTest, TheSnapshotDropsEveryTdbSpelledInLowerCase) {
  write_file(data_dir() / "Demo.TDB", "");
  write_file(data_dir() / "a.tdb.tdb", "");
  open_workspace("demo");
  const std::vector<std::string> log = audit_log();
  json snapshot = ok_reply(import(dump("")));
  EXPECT_EQ(snapshot.at("current_db"), path_to_text(data_dir() / "demo"));
  // Demo.TDB keeps its upper-case ending, while a.tdb.tdb loses both lower-case suffixes.
  EXPECT_EQ(snapshot.at("available_dbs"), json::array({"Demo.TDB", "a", "demo"}));
  EXPECT_EQ(snapshot.at("engine_latency"), "0 ms");
  EXPECT_EQ(snapshot.at("audit_log"), json(log));
  // Every lower-case ".tdb" is removed, wherever it appears: "x.tdb/y.tdbz.TDB" becomes
  // "x/yz.TDB".
  EXPECT_EQ(strip_tdb_extension("x.tdb/y.tdbz.TDB"), "x/yz.TDB");
}

}  // namespace
}  // namespace tavin
