/*
 * Checks the row commands in two layers: the pure parsers `parse_auto_increment` and
 * `parse_row_json` are called directly, then `insert_row_command`, `update_row_command` and
 * `delete_row_command` go through a command fixture holding workspace "w". Insert looks up the
 * table, parses the data string, then runs each column's attribute in column order on the parsed
 * row before saving. Update and delete apply no attribute rules. A failing rename step shows that
 * a refused save restores memory and leaves the file untouched. The last case runs the role guard
 * for guests, logged-out callers and users.
 */
#include "commands/row_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/command_fixture.h"
#include "support/failing_rename.h"
#include "support/plain_rows.h"

namespace tavin::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// Exact reply for a data string that is not a JSON object of strings; insert gives it only after
// the table has been found.
constexpr const char* kParseError = "TavinDB Error: Failed to parse incoming row JSON data.";

// The accepted form is at most one leading '+' and then ASCII digits only. Leading zeros are fine.
// The value must fit in 64 bits, so 18446744073709551615 is accepted and one more is refused.
// Spaces, '-', a decimal point and non-ASCII digits all give nullopt.
TEST(ParseAutoIncrement, OnlyAnOptionalPlusAndDigitsWithinSixtyFourBits) {
  const struct {
    std::string_view cell;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"7", 7}, {"+8", 8}, {"007", 7}, {"0", 0}, {"+0", 0},
      {"18446744073709551615", 18446744073709551615u}, {"+018446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-3", std::nullopt}, {" 7", std::nullopt}, {"7 ", std::nullopt},
      {"1.5", std::nullopt}, {"abc", std::nullopt}, {"++1", std::nullopt}, {"\xd9\xa3", std::nullopt},  // Arabic 3
  };
  for (const auto& c : cases) EXPECT_EQ(parse_auto_increment(c.cell), c.value) << c.cell;
}

TEST(ParseRowJson, AcceptsOnlyAnObjectOfStrings) {
  // Whitespace around the object is allowed. A repeated key keeps its last value, an empty key is
  // a real key, and values keep their inner spaces.
  const std::optional<Row> row = parse_row_json(" \t{\"b\":\"2\",\"a\":\" x \",\"a\":\"later\",\"\":\"\"}\r\n");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(*row, (Row{{"a", "later"}, {"b", "2"}, {"", ""}}));
  EXPECT_EQ(parse_row_json("{\"k\":\"\\u00e9\\n\"}"), (Row{{"k", "\xc3\xa9\n"}}));
  // The last value of a repeated key decides, as in the JSON reader's tree.
  EXPECT_EQ(parse_row_json(R"({"a":{"b":"c"},"a":"x"})"), (Row{{"a", "x"}}));
  // Rejected inputs: anything that is not a single object, trailing text, any non-string value
  // (even when a later duplicate makes the last value a string, and the reverse), a lone surrogate
  // escape, a leading byte-order mark and single quotes.
  for (std::string_view bad : {"", "[]", "\"x\"", "null", "{", "{} x", "{}{}", R"({"a":1})", R"({"a":null})",
                               R"({"a":"x","a":1})",
                               R"({"a":true})", R"({"a":[]})", R"({"a":{}})", R"({"a":"\ud800"})",
                               "\xef\xbb\xbf{}", "{'a':'b'}"}) {
    EXPECT_FALSE(parse_row_json(bad).has_value()) << bad;
  }
}

// One table "t" with the four acting attributes, saved in workspace "w".
class RowCommands : public CommandTest {
 protected:
  // Table "t" has one column per attribute that insert acts on. Table "free" has no columns at
  // all, so its rows are stored exactly as given.
  void SetUp() override {
    open_workspace("w", {{"t", TdbTable{{{"id", "INT", "", "AUTO_INCREMENT"},
                                        {"created", "DATETIME", "", "CURRENT_TIMESTAMP"},
                                        {"status", "TEXT", "", "DEFAULT=new"},
                                        {"title", "TEXT", "", "NOT_NULL"}},
                                       {}}},
                         {"free", TdbTable{}}});
  }
  // Reads the stored rows of one table back from the fixture's workspace, so each check sees what
  // the command kept.
  std::vector<Row> rows(const std::string& table = "t") { return to_rows(tables().at(table).rows); }
  // Adds or replaces a table inside the shared data through the fixture, so a case can set up
  // columns and existing rows directly.
  void set_table(const std::string& name, TdbTable table) {
    with_data([&](AppData& data) { data.workspace.tables[name] = std::move(table); });
  }
  CommandReply insert(const std::string& data, const std::string& table = "t") {
    return call("insert_row_command", {{"table", table}, {"data", data}});
  }
};

// Returns false for a missing cell instead of dereferencing null. The pattern only requires the
// shape YYYY-MM-DD HH:MM:SS.
bool is_local_timestamp(const std::string* text) {
  return text && std::regex_match(*text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"));
}

// ---- insert_row_command

TEST_F(RowCommands, InsertRunsEveryAttribute) {
  // Only the title is given; id, created and status must be filled in by their attributes.
  ASSERT_TRUE(insert(R"({"title":"x"})").ok);
  // The given id 99 and the given created value are both overwritten by their attributes. The
  // unknown key "extra" passes through untouched.
  ASSERT_TRUE(insert(R"({"id":"99","created":"yesterday","title":"y","extra":"kept"})").ok);
  // Whitespace-only counts as empty for NOT_NULL, including U+00A0 and tab in the next call.
  EXPECT_EQ(insert(R"({"title":"  "})").payload, "TavinDB Constraint Error: Column 'title' cannot be null or empty!");
  EXPECT_EQ(insert(R"({"title":"\u00a0\t"})").payload,
            "TavinDB Constraint Error: Column 'title' cannot be null or empty!");
  // NOT_NULL still refuses when other cells are present. None of the three refused inserts stores
  // a row, which is why exactly two rows remain.
  EXPECT_EQ(insert(R"({"status":"x"})").payload, "TavinDB Constraint Error: Column 'title' cannot be null or empty!");

  const std::vector<Row> stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  // In an empty table the first AUTO_INCREMENT value is 1.
  EXPECT_EQ(*stored[0].find("id"), "1");
  EXPECT_TRUE(is_local_timestamp(stored[0].find("created")));
  EXPECT_EQ(*stored[0].find("status"), "new");
  EXPECT_EQ(*stored[0].find("title"), "x");
  EXPECT_EQ(*stored[1].find("id"), "2");  // the given value is replaced
  EXPECT_TRUE(is_local_timestamp(stored[1].find("created")));
  EXPECT_EQ(*stored[1].find("extra"), "kept");
  // The row holds id, created, status, title and extra: five cells.
  EXPECT_EQ(stored[1].size(), 5u);
}

TEST_F(RowCommands, DefaultFillsOnlyBlankCellsAndNothingIsTrimmed) {
  // The default is everything after the first '=': "DEFAULT=" gives "" and "DEFAULT=a=b" gives
  // "a=b".
  set_table("d", TdbTable{{{"s", "", "", "DEFAULT=new"}, {"e", "", "", "DEFAULT="}, {"q", "", "", "DEFAULT=a=b"}}, {}});
  // The whitespace-only cell s counts as blank and gets "new". The cell q already has text, so it
  // keeps its own surrounding spaces.
  ASSERT_TRUE(insert(R"({"s":" \n ","e":"","q":"  keep  "})", "d").ok);
  // In this second row e and q are absent, so they are filled with "" and "a=b". The cell s keeps
  // " x " untrimmed.
  ASSERT_TRUE(insert(R"({"s":" x "})", "d").ok);
  EXPECT_THAT(rows("d"), ElementsAre(Row{{"s", "new"}, {"e", ""}, {"q", "  keep  "}},
                                     Row{{"s", " x "}, {"e", ""}, {"q", "a=b"}}));
}

TEST_F(RowCommands, OtherAttributesDoNothing) {
  // Attributes are matched exactly. Lower case, a leading space, UNIQUE, NONE and a lower-case
  // default do nothing.
  set_table("n", TdbTable{{{"a", "", "", "auto_increment"},
                           {"b", "", "", " NOT_NULL"},
                           {"c", "", "", "UNIQUE"},
                           {"d", "", "", "NONE"},
                           {"e", "", "", "default=x"}},
                          {}});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(insert(R"({"a":"","c":"dup"})", "n").ok);
  // The duplicate "dup" is stored twice, and absent cells for b, d and e are never added.
  EXPECT_THAT(rows("n"), ElementsAre(Row{{"a", ""}, {"c", "dup"}}, Row{{"a", ""}, {"c", "dup"}}));
  // A table without columns stores the row as given.
  ASSERT_TRUE(insert(R"({"x":"1"})", "free").ok);
  EXPECT_THAT(rows("free"), ElementsAre(Row{{"x", "1"}}));
}

// The next id is the largest parseable id cell plus one. Here 7, +8 and 007 give 7, 8 and 7. The
// cells "abc", "-3", "", " 12" and the row without an id are ignored, so the maximum is 8 and the
// new id is "9".
TEST_F(RowCommands, AutoIncrementCountsOnlyNumberCells) {
  set_table("a", TdbTable{{{"id", "", "", "AUTO_INCREMENT"}},
                          {Row{{"id", "7"}}, Row{{"id", "+8"}}, Row{{"id", "007"}}, Row{{"id", "abc"}},
                           Row{{"id", "-3"}}, Row{{"id", ""}}, Row{{"other", "50"}}, Row{{"id", " 12"}}}});
  ASSERT_TRUE(insert("{}", "a").ok);
  EXPECT_EQ(rows("a").back(), (Row{{"id", "9"}}));
}

TEST_F(RowCommands, AutoIncrementStopsAtTheLargestNumber) {
  // The single existing id is 18446744073709551614, so the next id is the 64-bit maximum.
  set_table("a", TdbTable{{{"id", "", "", "AUTO_INCREMENT"}}, {Row{{"id", "18446744073709551614"}}}});
  ASSERT_TRUE(insert("{}", "a").ok);
  EXPECT_EQ(*rows("a").back().find("id"), "18446744073709551615");
  // One more does not fit: refused rather than wrapped to 0 or repeated.
  EXPECT_EQ(insert("{}", "a").payload, "TavinDB Constraint Error: Column 'id' has no AUTO_INCREMENT value left.");
  // The refused insert stores nothing, so the table still has two rows.
  EXPECT_EQ(rows("a").size(), 2u);
  // A cell beyond 64 bits does not count at all.
  set_table("b", TdbTable{{{"id", "", "", "AUTO_INCREMENT"}}, {Row{{"id", "18446744073709551616"}}}});
  ASSERT_TRUE(insert("{}", "b").ok);
  // With no countable cell the next id is 1, the same as in an empty table.
  EXPECT_EQ(*rows("b").back().find("id"), "1");
}

// Two columns named v act on the same cell in column order. "DEFAULT=" writes "", and then
// NOT_NULL refuses that. With "DEFAULT=x" first, NOT_NULL passes.
TEST_F(RowCommands, SameNamedColumnsRunInOrderOnTheSameCell) {
  set_table("s", TdbTable{{{"v", "", "", "DEFAULT="}, {"v", "", "", "NOT_NULL"}}, {}});
  EXPECT_EQ(insert("{}", "s").payload, "TavinDB Constraint Error: Column 'v' cannot be null or empty!");
  set_table("s", TdbTable{{{"v", "", "", "DEFAULT=x"}, {"v", "", "", "NOT_NULL"}}, {}});
  ASSERT_TRUE(insert("{}", "s").ok);
  EXPECT_THAT(rows("s"), ElementsAre(Row{{"v", "x"}}));
}

TEST_F(RowCommands, InsertLooksUpTheTableBeforeReadingTheRow) {
  // The data string is not JSON, yet the reply is about the table, which shows the table is looked
  // up before the data is parsed.
  EXPECT_EQ(insert("not json", "missing").payload, "Table not found");
  for (const char* bad : {"[]", R"({"a":1})", R"({"a":null})", R"({"title":"x"} trailing)"}) {
    EXPECT_EQ(insert(bad).payload, kParseError) << bad;
  }
  EXPECT_TRUE(rows().empty());
}

// ---- update_row_command

TEST_F(RowCommands, UpdateReplacesTheWholeRowWithoutRules) {
  // These inserts store two rows with ids 1 and 2.
  for (const char* title : {"a", "b"}) ASSERT_TRUE(insert(json{{"title", title}}.dump()).ok);
  // The new row replaces the old one whole, with no rules run: an empty id stays empty, and title,
  // created and status disappear.
  EXPECT_TRUE(ok("update_row_command", {{"table", "t"}, {"index", 1}, {"data", R"({"id":"","stray":"s"})"}}).is_null());
  const std::vector<Row> stored = rows();
  EXPECT_EQ(stored[1], (Row{{"id", ""}, {"stray", "s"}}));
  EXPECT_EQ(*stored[0].find("title"), "a");

  const std::vector<Row> before = rows();
  // An index one past the end, the largest 64-bit index, an unknown table and bad data all give
  // the same reply, and none of them changes any row.
  for (const json& args : {json{{"table", "t"}, {"index", 2}, {"data", "{}"}},
                           json{{"table", "t"}, {"index", 18446744073709551615u}, {"data", "{}"}},
                           json{{"table", "x"}, {"index", 0}, {"data", "{}"}},
                           json{{"table", "t"}, {"index", 0}, {"data", R"({"a":1})"}}}) {
    EXPECT_EQ(err("update_row_command", args), "Row update failed") << args;
  }
  EXPECT_EQ(rows(), before);
}

// ---- delete_row_command

TEST_F(RowCommands, DeleteShiftsLaterRowsAndFreesTheLargestId) {
  for (const char* title : {"a", "b", "c"}) ASSERT_TRUE(insert(json{{"title", title}}.dump()).ok);
  // Removing index 0 shifts "b" and "c" down to indexes 0 and 1.
  EXPECT_TRUE(ok("delete_row_command", {{"table", "t"}, {"index", 0}}).is_null());
  std::vector<Row> stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(*stored[0].find("title"), "b");
  EXPECT_EQ(*stored[1].find("title"), "c");

  // This removes "c", which held id 3. Only "b" with id 2 is left, so the next insert gets 2 + 1 =
  // 3 again.
  ok("delete_row_command", {{"table", "t"}, {"index", 1}});
  ASSERT_TRUE(insert(R"({"title":"d"})").ok);
  EXPECT_EQ(*rows().back().find("id"), "3");  // the deleted row's number is given again

  // Index 2 is past the end of the two rows, and "T" differs from "t" only in case; both are
  // refused.
  for (const json& args : {json{{"table", "t"}, {"index", 2}}, json{{"table", "T"}, {"index", 0}}}) {
    EXPECT_EQ(err("delete_row_command", args), "Row deletion failed") << args;
  }
  EXPECT_EQ(rows().size(), 2u);
}

// ---- every row command: roles and failed saves

TEST_F(RowCommands, FailedSavesLeaveTheRowsExactlyAsBefore) {
  for (const char* title : {"a", "b", "c"}) ASSERT_TRUE(insert(json{{"title", title}}.dump()).ok);
  const Workspace before = tables();
  const std::string file_before = read_file(data_dir() / "w.tdb");
  // While `seam` is alive, the save's rename goes through `failing`. Each changing call should
  // then answer with the save error.
  FailingRename failing;
  ScopedFileSteps seam(failing);
  // The two deletes remove the first row and the last row, so the undo must put the row back at
  // either end for the workspaces to compare equal.
  const std::pair<const char*, json> calls[] = {
      {"insert_row_command", {{"table", "t"}, {"data", R"({"title":"new"})"}}},
      {"update_row_command", {{"table", "t"}, {"index", 1}, {"data", "{}"}}},
      {"delete_row_command", {{"table", "t"}, {"index", 0}}},
      {"delete_row_command", {{"table", "t"}, {"index", 2}}},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(err(name, args), "Failed to save database " + data_path("w.tdb") + ": " + kSaveRefused) << name;
    EXPECT_EQ(tables(), before) << name;
  }
  // The file bytes on disk are also unchanged after all four failed saves.
  EXPECT_EQ(read_file(data_dir() / "w.tdb"), file_before);
}

TEST_F(RowCommands, GuestsAndStrangersChangeNoRows) {
  ASSERT_TRUE(insert(R"({"title":"a"})").ok);
  const Workspace before = tables();
  const std::pair<const char*, json> calls[] = {
      {"insert_row_command", {{"table", "t"}, {"data", R"({"title":"x"})"}}},
      {"update_row_command", {{"table", "t"}, {"index", 0}, {"data", "{}"}}},
      {"delete_row_command", {{"table", "t"}, {"index", 0}}},
  };
  // A guest is refused by all three commands. After logout the reply changes to the login
  // requirement. Neither refusal changes the rows.
  login("guest");
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(err(name, args), "ACCESS_DENIED: Your account does not have permission for this operation.");
  }
  logout();
  for (const auto& [name, args] : calls) EXPECT_EQ(err(name, args), "AUTH_REQUIRED: Please log in first.");
  EXPECT_EQ(tables(), before);
  login("user");
  // The same three calls succeed for a user: insert, update of index 0, then delete of index 0.
  for (const auto& [name, args] : calls) EXPECT_TRUE(call(name, args).ok) << name;
}

}  // namespace
}  // namespace tavin::testing
