/*
 * Tests how workspace file names are read and made, and the snapshot the UI data command sends
 * back. The plain functions are checked against tables of cases, with each case's name streamed on
 * failure so a broken row can be found. The helpers split off an extension, list a folder's
 * workspace files, turn a typed name into a path in the data folder, turn a snapshot into JSON and
 * format a latency. The command tests use the CommandTest fixture: they log in, lay files in its
 * data folder, call a command and read the JSON it answers.
 */
#include "workspace/workspace_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "commands/ui_data.h"
#include "commands/workspace_commands.h"
#include "support/command_fixture.h"

namespace tavin::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The extension is the text after the last dot, unless that dot is a leading one with nothing
// before it. So "..tdb" still gives "tdb", ".tdb" gives none, and "demo." gives an empty
// extension, which is not the same as having none.
TEST(FileNameExtension, FollowsTheLastDotUnlessOnlyALeadingOne) {
  const struct {
    std::string_view name;
    std::optional<std::string_view> ext;
  } cases[] = {
      {"a.tdb", "tdb"}, {"..tdb", "tdb"}, {".tdb", std::nullopt}, {"demo.", ""},
      {"demo", std::nullopt}, {"a.b.TDB", "TDB"}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_extension(c.name), c.ext) << c.name;
}

// Only top-level regular files, or links to them, with a "tdb" extension in any case are kept, and
// the account store is dropped in any case. They are ordered by raw bytes: '.' sorts before 'A',
// and 'A' to 'Z' sort before 'a', so "..tdb" comes first and "Zeta.tdb" comes before "alpha.tdb".
TEST(GetAllTdbFiles, KeepsOnlyWorkspaceFilesSortedByBytes) {
  TempDir dir;
  for (const char* name : {"b.tdb", "A.TDB", "users.tdb", "USERS.Tdb", ".tdb", "notes.tdb.bak", "readme.txt",
                           "Zeta.tdb", "alpha.tdb", "c.tDb", "..tdb", "demo.", "\xff\xfe.tdb"}) {
    write_file(dir / name, "x");
  }
  // A folder with a workspace-like name must not be listed.
  fs::create_directory(dir / "x.tdb");
  fs::create_symlink(dir / "b.tdb", dir / "link.tdb");        // a link to a file counts
  fs::create_symlink(dir / "x.tdb", dir / "folder-link.tdb");  // a link to a folder does not
  // A link whose target is missing is left out like the link to a folder.
  fs::create_symlink(dir / "gone", dir / "dangling.tdb");
  fs::create_directory(dir / "sub");
  write_file(dir / "sub" / "deep.tdb", "x");  // top level only

  EXPECT_THAT(list_workspace_files(dir.path()),
              ElementsAre("..tdb", "A.TDB", "Zeta.tdb", "alpha.tdb", "b.tdb", "c.tDb", "link.tdb"));
}

// A missing folder, or a regular file given as the folder, yields an empty list rather than an
// error.
TEST(GetAllTdbFiles, UnreadableFolderGivesAnEmptyList) {
  TempDir dir;
  write_file(dir / "plain", "x");
  EXPECT_THAT(list_workspace_files(dir / "missing"), IsEmpty());
  EXPECT_THAT(list_workspace_files(dir / "plain"), IsEmpty());
}

// Unicode white space is trimmed from both ends, then ".tdb" is added unless the extension is
// already "tdb" in any case. By the rule tested above, "demo." has an empty extension and becomes
// "demo..tdb", and ".tdb" has none and becomes ".tdb.tdb". A digit before a colon is accepted,
// unlike the letter-and-colon prefixes refused below.
TEST(DatabasePathForName, AppendsTheExtensionUnlessPresent) {
  const fs::path dir = "/data/dir";
  const struct {
    std::string_view name;
    std::string_view file;
  } cases[] = {
      {"demo", "demo.tdb"},
      {"  demo  ", "demo.tdb"},
      {"\t\u3000demo\u00a0\u2029", "demo.tdb"},  // Unicode white space
      {"\ufeffdemo", "\ufeffdemo.tdb"},          // the byte-order mark is not white space
      {"demo.TDB", "demo.TDB"},
      {"demo.tdb.tdb", "demo.tdb.tdb"},
      {"demo.", "demo..tdb"},
      {".tdb", ".tdb.tdb"},
      {"..tdb", "..tdb"},
      {"1:demo", "1:demo.tdb"},
      {"demo:", "demo:.tdb"},
      {"my db", "my db.tdb"},
  };
  for (const auto& c : cases) {
    Result<fs::path> path = workspace_path_for_name(dir, c.name);
    ASSERT_TRUE(path.ok()) << c.name;
    EXPECT_EQ(*path, dir / c.file) << c.name;
  }
}

TEST(DatabasePathForName, RefusesNamesThatAreNotPlainFileNames) {
  using namespace std::string_view_literals;
  // The sv literals keep the embedded NUL inside the view; a plain C string would end at it and
  // test a different name.
  for (std::string_view name : {""sv, "   "sv, "."sv, ".."sv, " .. "sv, "a\\b"sv, "a/b"sv, "demo\\"sv, "\\demo"sv,
                                "/demo"sv, "C:"sv, "C:demo"sv, "z:x.tdb"sv, "demo\0x"sv, "\0"sv}) {
    Result<fs::path> path = workspace_path_for_name("/data", name);
    ASSERT_FALSE(path.ok()) << name;
    // Every kind of refusal shares this one message.
    EXPECT_EQ(path.error(), "Invalid database name. Use a simple filename without folders.");
  }
}

// The listing hides the account store's file in any letter case, so no name
// may lead to it; names that only resemble it are workspaces like any other.
TEST(DatabasePathForName, RefusesTheAccountStoreInAnyCase) {
  // The store's name is refused after trimming, and with or without its extension in any case.
  for (std::string_view name : {"users", "USERS", " Users ", "users.tdb", "USERS.TDB", "uSeRs.tDb"}) {
    Result<fs::path> path = workspace_path_for_name("/data", name);
    ASSERT_FALSE(path.ok()) << name;
    EXPECT_EQ(path.error(), "Invalid database name. Use a simple filename without folders.");
  }
  // Names that only contain or extend the store's name still map to paths.
  for (std::string_view name : {"users.tdb.tdb", "users.", "users2", "my users", ".users"}) {
    EXPECT_TRUE(workspace_path_for_name("/data", name).ok()) << name;
  }
}

// The members come out in struct order. tables_json is a JSON text held in a string, so its quotes
// and backslashes are escaped a second time: the key "t\n" becomes \"t\\n\" in the output.
TEST(UiDataJson, FiveMembersInFieldOrder) {
  EXPECT_EQ(to_json(UiData{"{}", "", {"demo.tdb"}, "0 ms", {}}),
            R"({"tables_json":"{}","current_db":"","available_dbs":["demo.tdb"],"engine_latency":"0 ms","audit_log":[]})");
  // The workspace travels as a JSON text inside a JSON string.
  EXPECT_EQ(to_json(UiData{R"({"t\n":{"columns":[],"rows":[]}})", "/d/a\"b.tdb", {"a.tdb", "b.tdb"}, "1.23 ms",
                           {"[10:00:00] SYSTEM: x", "y"}}),
            R"({"tables_json":"{\"t\\n\":{\"columns\":[],\"rows\":[]}}","current_db":"/d/a\"b.tdb",)"
            R"("available_dbs":["a.tdb","b.tdb"],"engine_latency":"1.23 ms","audit_log":["[10:00:00] SYSTEM: x","y"]})");
}

// The duration is cut to whole microseconds and then printed as milliseconds rounded to two
// decimals. For example, 1236999 ns becomes 1236 µs, that is 1.236 ms, printed "1.24 ms". 999 ns
// becomes 0 µs, printed "0.00 ms", and 9 µs is 0.009 ms, printed "0.01 ms".
TEST(LatencyText, WholeMicrosecondsAsMillisecondsWithTwoDecimals) {
  using namespace std::chrono;
  EXPECT_EQ(latency_text(nanoseconds(0)), "0.00 ms");
  EXPECT_EQ(latency_text(nanoseconds(999)), "0.00 ms");
  EXPECT_EQ(latency_text(microseconds(1234)), "1.23 ms");
  EXPECT_EQ(latency_text(nanoseconds(1236999)), "1.24 ms");
  EXPECT_EQ(latency_text(microseconds(9)), "0.01 ms");
  EXPECT_EQ(latency_text(seconds(3)), "3000.00 ms");
}

class GetUiDataCommand : public CommandTest {};

TEST_F(GetUiDataCommand, RefusesWithoutSession) {
  // Without a session the command is refused before anything reaches the audit log.
  EXPECT_EQ(err("get_ui_data_command"), "AUTH_REQUIRED: Please log in first.");
  EXPECT_THAT(audit_log(), IsEmpty());
}

// The start line is written only while the audit log is empty, so a second refresh returns the
// same single line.
TEST_F(GetUiDataCommand, FirstRefreshWritesTheStartLineOnce) {
  login("guest");
  write_file(data_dir() / "demo.tdb", "x");
  // The page sends these keys too; they are ignored.
  const nlohmann::json first = ok("get_ui_data_command", {{"activeTable", "t"}, {"activeDatabase", "d"}});
  // With no workspace open, the tables are an empty object and the current path is empty.
  EXPECT_EQ(first["tables_json"], "{}");
  EXPECT_EQ(first["current_db"], "");
  EXPECT_EQ(first["available_dbs"], nlohmann::json::array({"demo.tdb"}));
  // The latency is measured, so only its shape is checked.
  EXPECT_TRUE(std::regex_match(first["engine_latency"].get<std::string>(), std::regex(R"(\d+\.\d\d ms)")))
      << first["engine_latency"];
  ASSERT_EQ(first["audit_log"].size(), 1u);
  EXPECT_TRUE(std::regex_match(first["audit_log"][0].get<std::string>(),
                               std::regex(R"(\[\d\d:\d\d:\d\d\] SYSTEM: TavinDB Crypto Core Engine initialized successfully\.)")));

  const nlohmann::json second = ok("get_ui_data_command");
  EXPECT_EQ(second["audit_log"], first["audit_log"]);
}

TEST_F(GetUiDataCommand, NoStartLineWhenSomethingWasLoggedBefore) {
  login("user");
  // One earlier event makes the log non-empty, and so the start line is skipped.
  with_data([](AppData& data) { data.audit_log.log_event(kLevelSuccess, "earlier"); });
  const nlohmann::json snapshot = ok("get_ui_data_command");
  ASSERT_EQ(snapshot["audit_log"].size(), 1u);
  EXPECT_THAT(snapshot["audit_log"][0].get<std::string>(), ::testing::EndsWith("] SUCCESS: earlier"));
}

// Even with the data folder removed the command succeeds. The payload is matched as raw text, so
// member order is checked too.
TEST_F(GetUiDataCommand, MissingDataFolderListsNothing) {
  login("admin");
  fs::remove_all(data_dir());
  const CommandReply reply = call("get_ui_data_command");
  ASSERT_TRUE(reply.ok) << reply.payload;
  EXPECT_THAT(reply.payload, ::testing::HasSubstr(R"("available_dbs":[],)"));
  EXPECT_THAT(reply.payload, ::testing::StartsWith(R"({"tables_json":"{}","current_db":"",)"));
}

// A snapshot that measured nothing, as opening a workspace answers.
TEST_F(GetUiDataCommand, PlainSnapshotSaysZeroMs) {
  // The workspace file "shop" is laid before login, so the listing below finds it.
  open_workspace("shop", {{"t", TdbTable{{{"a", "INT", "", ""}}, {Row{{"a", "1"}}}}}});
  login("guest");
  const nlohmann::json data = ok("select_db_command", {{"filename", "shop"}});
  // The open command's snapshot carries the literal "0 ms", not the two-decimal form that
  // latency_text makes.
  EXPECT_EQ(data["engine_latency"], "0 ms");
  EXPECT_EQ(data["current_db"], data_path("shop.tdb"));
  // Each column serializes its four fields in order: name, col_type, length and attribute.
  EXPECT_EQ(data["tables_json"], R"({"t":{"columns":[{"name":"a","col_type":"INT","length":"","attribute":""}],"rows":[{"a":"1"}]}})");
  EXPECT_EQ(data["available_dbs"], nlohmann::json::array({"shop.tdb"}));
}

}  // namespace
}  // namespace tavin::testing
