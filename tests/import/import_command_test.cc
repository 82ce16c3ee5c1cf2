/*
 * Runs import_mysql_command end to end through CommandTest. A queued dialog answer names a dump
 * file. The command adds that dump's tables and rows to the open workspace, saves it, and replies
 * with a JSON snapshot whose tables_json holds the workspace. The cases cover fixture dumps, the
 * default table, rows appended under an existing table's columns, and refusals that leave the
 * tables as they were. They also cover special files read in a child process, an import with no
 * workspace open, and the snapshot's list of databases.
 */
#include "import/import_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/child.h"
#include "workspace/command_fixture.h"
#include "workspace/workspace_json.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::write_file;

const fs::path kFixtures = fs::path(__FILE__).parent_path() / "fixtures";

class ImportTest : public testing::CommandTest {
 protected:
  // Queues `path` as the dialog's answer and runs the import.
  CommandReply import(const fs::path& path, const std::string& active_table = "") {
    // The command takes its path from the dialog, so the answer is queued before the call.
    app_.choices.push_back(DialogChoice{DialogChoice::Kind::kPath, path});
    return call("import_mysql_command", {{"activeTable", active_table}});
  }
  fs::path dump(std::string_view text) {
    const fs::path path = temp_ / "dump.sql";
    write_file(path, text);
    return path;
  }
  static json ok_reply(const CommandReply& reply) {
    EXPECT_TRUE(reply.ok) << reply.payload;
    // On failure the case is already marked as failed. An empty tables_json lets the caller go on
    // parsing without an exception.
    return reply.ok ? json::parse(reply.payload) : json::object({{"tables_json", "{}"}});
  }
  static Workspace workspace_of(const json& snapshot) {
    Result<Workspace> read = workspace_from_json(snapshot.at("tables_json").get<std::string>());
    EXPECT_TRUE(read.ok()) << read.error();
    return read.ok() ? read.value() : Workspace{};
  }
};

TEST_F(ImportTest, RealWorldDumpsImportAsTheLineRulesSay) {
  struct Case {
    const char* file;
    Workspace expected;
  };
  const Case cases[] = {
      {"mysqldump.sql",
       {{"customers",
         {{{"id", "INT", "", "AUTO_INCREMENT"},
           {"name", "VARCHAR", "255", "NONE"},
           {"email", "VARCHAR", "255", "NONE"},
           {"joined", "DATETIME", "", "NONE"},
           {"credit", "VARCHAR", "255", "NONE"},
           {"UNIQUE", "VARCHAR", "255", "NONE"}},
          {{{"id", "1"}, {"name", "Ann Lee"}, {"email", "ann@example.com"}, {"joined", "2024-01-02 10:00:00"},
            {"credit", "12.50"}},
           // The scanner knows no backslash escape: the quote after it closes
           // the text, so the rest of the tuple lands in one cell.
           {{"id", "2"}, {"name", "Bob ONeil,NULL,2024-02-03 11:30:00,0.00"}},
           {{"id", "3"}, {"name", "Zo\xC3\xAB Brandt"}, {"email", "zoe@example.com"}, {"joined", ""},
            {"credit", "7.25"}}}}}}},
      // Without a column list the first tuple's values stand in for the
      // names, so only the counted id reaches the rows.
      {"pg_dump.sql",
       {{"items",
         {{{"id", "INT", "", "AUTO_INCREMENT"},
           {"title", "VARCHAR", "255", "NONE"},
           {"price", "VARCHAR", "255", "NONE"},
           {"added", "VARCHAR", "255", "NONE"}},
          {{{"id", "1"}}, {{"id", "2"}}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The workspace is opened again for each case. Both the reply's snapshot and the stored tables
    // must then equal the expected tables.
    open_workspace("shop");
    json snapshot = ok_reply(import(kFixtures / c.file));
    EXPECT_EQ(workspace_of(snapshot), c.expected);
    EXPECT_EQ(tables(), c.expected);
  }
}

TEST_F(ImportTest, WithoutANameTheRowsGoToTheDefaultTable) {
  // An empty, blank or " TABLE " active table falls back to big_data_pool with
  // default_import_columns. The lower-case "table" below is kept as a name.
  for (const char* active : {"", "   ", " TABLE "}) {
    SCOPED_TRACE(active);
    open_workspace("plain");
    json snapshot = ok_reply(import(dump("{\"not\": \"sql\"}\n"), active));
    const Workspace expected{{"big_data_pool", {default_import_columns(), {}}}};
    EXPECT_EQ(workspace_of(snapshot), expected);
  }
  // The dialog was shown with one filter, named "Database Scripts & Data", for sql, json and csv.
  ASSERT_FALSE(app_.filters_shown.empty());
  EXPECT_EQ(app_.filters_shown.back().name, "Database Scripts & Data");
  EXPECT_EQ(app_.filters_shown.back().extensions, (std::vector<std::string>{"sql", "json", "csv"}));
  EXPECT_TRUE(app_.lock_was_free);

  open_workspace("lower");
  EXPECT_EQ(workspace_of(ok_reply(import(dump(""), "table"))).count("table"), 1u);
}

TEST_F(ImportTest, RowsAppendToAnExistingTableUnderItsOwnColumns) {
  const std::vector<TdbColumn> columns = {{"id", "INT", "", "AUTO_INCREMENT"},
                                          {"score", "INT", "", "NONE"},
                                          {"name", "VARCHAR", "255", "NONE"},
                                          {"created_at", "DATETIME", "", "NONE"}};
  // The table already holds ids 4, 5 and 9 under its own four columns. The dump names a different
  // table and only two of those columns.
  open_workspace("people", {{"people", {columns, {{{"id", "4"}}, {{"id", "5"}}, {{"id", "9"}}}}}});
  const fs::path file = dump(
      "INSERT INTO other (score, name) VALUES (NULL, 'O\\'Brien'), ('', NULL), (7, 'null');\n");
  ok_reply(import(file, "people"));
  const std::vector<Row> rows = tables().at("people").rows;
  ASSERT_EQ(rows.size(), 6u);
  // The new rows come after the existing three and take the table's columns. A NULL or empty INT
  // cell becomes 1 and a NULL name becomes empty, while the quoted word 'null' stays as text.
  // created_at is filled in for each new row.
  EXPECT_EQ(rows[3], (Row{{"id", "4"}, {"score", "1"}, {"name", "OBrien"}, {"created_at", "2026-09-24 12:00:00"}}));
  EXPECT_EQ(rows[4], (Row{{"id", "5"}, {"score", "1"}, {"name", ""}, {"created_at", "2026-09-24 12:00:00"}}));
  EXPECT_EQ(rows[5], (Row{{"id", "6"}, {"score", "7"}, {"name", "null"}, {"created_at", "2026-09-24 12:00:00"}}));
  EXPECT_EQ(tables().at("people").columns, columns);
}

TEST_F(ImportTest, NullIdsFollowTheColumnType) {
  open_workspace("ids");
  ok_reply(import(dump("CREATE TABLE t (\n  id int,\n  code varchar(3),\n);\n"
                       "INSERT INTO t (id, code) VALUES (NULL, NULL);\n")));
  // A NULL id in an int column becomes 1, and a NULL varchar becomes empty.
  EXPECT_EQ(tables().at("t").rows, (std::vector<Row>{{{"id", "1"}, {"code", ""}}}));
}

TEST_F(ImportTest, RefusalsChangeNothing) {
  open_workspace("keep", {{"t", {{}, {{{"a", "1"}}}}}});
  const Workspace before = tables();

  // A default DialogChoice is read as a cancel.
  app_.choices.push_back(DialogChoice{});
  EXPECT_EQ(err("import_mysql_command", {{"activeTable", ""}}), "Operation cancelled by user.");
  app_.choices.push_back(DialogChoice{DialogChoice::Kind::kNotAPath, {}});
  EXPECT_EQ(err("import_mysql_command", {{"activeTable", ""}}), "Failed to resolve path buffer");
  // Text that is not valid UTF-8 is refused before anything is imported.
  EXPECT_EQ(import(dump(std::string_view("\xFF\xFEI\0N\0", 6))).payload, "Failed to read file: stream did not contain valid UTF-8");
  EXPECT_EQ(import(temp_ / "missing.sql").payload,
            "Failed to read file: No such file or directory (os error 2)");

  {
    // While the file steps refuse a rename, the save fails with that reason, and the tables
    // compared below are unchanged.
    testing::FailingRename refuse;
    ScopedFileSteps failing(refuse);
    EXPECT_EQ(import(dump("INSERT INTO t (a) VALUES (2);")).payload,
              "Failed to save database " + data_path("keep.tdb") + ": " + testing::kSaveRefused);
  }
  EXPECT_EQ(tables(), before);

  // A guest is refused before any dialog opens, so the count of shown filters stays the same.
  login("guest");
  const std::size_t dialogs = app_.filters_shown.size();
  EXPECT_EQ(err("import_mysql_command", {{"activeTable", ""}}),
            "ACCESS_DENIED: Your account does not have permission for this operation.");
  EXPECT_EQ(app_.filters_shown.size(), dialogs);
}

// In a child: an import that blocks or reads for ever fails the case
// instead of hanging the test program.
TEST_F(ImportTest, ADialogAnswerThatIsNoRegularFileIsRefusedWithoutBlocking) {
  open_workspace("keep", {{"t", {{}, {{{"a", "1"}}}}}});
  const Workspace before = tables();
  // Opening a FIFO for reading blocks until a writer appears, and /dev/zero never ends. Both must
  // be refused as not regular files.
  ASSERT_EQ(::mkfifo((temp_ / "dump.sql").c_str(), 0600), 0);
  for (const fs::path& path : {temp_ / "dump.sql", fs::path("/dev/zero")}) {
    SCOPED_TRACE(path);
    const testing::ChildOutcome outcome = testing::run_in_child(
        [&] {
          const CommandReply reply = import(path);
          return reply.payload + (tables() == before ? "" : " (and the workspace changed)");
        },
        testing::ChildLimits{.seconds = 20, .address_space_headroom = std::uint64_t{1} << 30});
    // Only the error text may come back; a changed workspace would add a suffix to it.
    EXPECT_EQ(outcome.text(), "Failed to read file: " + std::string(kNotARegularFile));
  }
}

TEST_F(ImportTest, WithNoWorkspaceOpenTheSaveFailsAndNoTableRemains) {
  login("user");
  const CommandReply reply = import(dump("INSERT INTO t (a) VALUES (1);"));
  EXPECT_FALSE(reply.ok);
  // With no workspace open the save path is empty, so nothing appears between "database" and the
  // colon.
  EXPECT_EQ(reply.payload, "Failed to save database : No such file or directory (os error 2)");
  // The failed save leaves no table behind.
  EXPECT_TRUE(tables().empty());
}

TEST_F(ImportTest, TheSnapshotDropsEveryTdbSpelledInLowerCase) {
  // strip_tdb_extension removes each lower-case ".tdb" wherever it occurs. So "a.tdb.tdb" lists as
  // "a", while "Demo.TDB" keeps its upper-case extension.
  write_file(data_dir() / "Demo.TDB", "");
  write_file(data_dir() / "a.tdb.tdb", "");
  open_workspace("demo");
  const std::vector<std::string> log = audit_log();
  json snapshot = ok_reply(import(dump("")));
  EXPECT_EQ(snapshot.at("current_db"), path_to_text(data_dir() / "demo"));
  EXPECT_EQ(snapshot.at("available_dbs"), json::array({"Demo.TDB", "a", "demo"}));
  EXPECT_EQ(snapshot.at("engine_latency"), "0 ms");
  EXPECT_EQ(snapshot.at("audit_log"), json(log));
  EXPECT_EQ(strip_tdb_extension("x.tdb/y.tdbz.TDB"), "x/yz.TDB");
}

}  // namespace
}  // namespace tavin
