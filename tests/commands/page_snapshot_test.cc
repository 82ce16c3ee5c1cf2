// The snapshot as the page's view: what travels for a page that holds a
// given generation of a view, and the view itself, which must equal the
// whole snapshot filtered by the grid's rule after any run of commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/page_snapshot.h"
#include "support/command_fixture.h"

namespace tavin {
namespace {

using nlohmann::json;
using testing::CommandFixture;

// Mirrors the "view" object that page_call sends: the table whose rows are searched, the search
// text, and how many rows each table may list. The default names no table but still caps every
// table at 50 rows.
struct View {
  std::string table;
  std::string search;
  std::uint64_t limit = 50;
};

// The cells of a view row under the table's column names (each once).
json cells_of(const json& row, const std::vector<std::string>& keys) {
  std::vector<json> parts;
  if (row.is_string()) {
    const std::string text = row.get<std::string>();
    std::size_t start = 0;
    // Each part ends at the next separator, and the next part starts one character past it. A text
    // with no separator is one part, and a text ending in a separator gives an empty last part.
    for (std::size_t end; (end = text.find(kPageCellSeparator, start)) != std::string::npos; start = end + 1) {
      parts.emplace_back(text.substr(start, end - start));
    }
    parts.emplace_back(text.substr(start));
  } else {
    // In the array form a null element stands for a missing cell and is skipped below, so its key
    // never appears.
    parts.assign(row.begin(), row.end());
  }
  // More parts than distinct column names means a cell was packed under no column; the extra parts
  // are dropped after this failure is recorded.
  EXPECT_LE(parts.size(), keys.size()) << row;
  json cells = json::object();
  for (std::size_t k = 0; k < parts.size() && k < keys.size(); ++k) {
    if (!parts[k].is_null()) cells[keys[k]] = parts[k];
  }
  return cells;
}

// Keeps the first of any repeated name, so the "small" table's columns name, city, name give the
// keys name, city, which is how cells_of assigns parts.
std::vector<std::string> column_keys(const json& columns) {
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (const json& column : columns) {
    if (seen.insert(column["name"].get<std::string>()).second) keys.push_back(column["name"]);
  }
  return keys;
}

// The grid's rule, for texts whose only capitals are ASCII letters.
std::string lower(std::string text) {
  // Only the bytes A to Z change. UTF-8 bytes such as those of "ö" pass through, so "\xc3\xb6"
  // matches only the same bytes.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// True for the empty text and for any text made only of these six ASCII blanks, so a search of "
// " filters nothing.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }

// A row passes when the lowered search occurs in the lowered text of a cell under one of the
// table's columns. PASSWORD columns are searched too, so "HIDDEN3" finds "Hidden3". Cells under no
// column, like "extra", are never searched, so "xyz" matches no row.
bool passes(const json& row, const std::vector<std::string>& keys, const std::string& search) {
  if (blank(search)) return true;
  const std::string needle = lower(search);
  for (const std::string& key : keys) {
    if (!row.contains(key)) continue;
    const std::string cell = row[key];
    if (!cell.empty() && lower(cell).find(needle) != std::string::npos) return true;
  }
  return false;
}

// 1 plus the largest leading integer of "id", or "ID" where "id" is missing
// or empty; the tests' ids are small.
std::string next_id_of(const json& rows) {
  // Traced: "7abc", " 12", "-4", "+9" and "0012" read as 7, 12, -4, 9 and 12. "x" and all-space
  // ids are skipped. Rows "1" and "2" give "3", and a table with no counted row gives "1".
  std::optional<long long> largest;
  for (const json& row : rows) {
    std::string entry = row.contains("id") ? row["id"].get<std::string>() : "";
    // An empty "id" falls back to "ID", so a row with id "" and ID "+9" counts as 9.
    if (entry.empty() && row.contains("ID")) entry = row["ID"];
    long long value = 0;
    if (!entry.empty()) {
      std::size_t at = entry.find_first_not_of(' ');
      if (at == std::string::npos) continue;
      bool negative = false;
      if (entry[at] == '+' || entry[at] == '-') negative = entry[at++] == '-';
      const std::size_t digits = at;
      while (at < entry.size() && entry[at] >= '0' && entry[at] <= '9') value = value * 10 + (entry[at++] - '0');
      // No digit after the optional sign, as in "x", leaves the row out rather than reading it as
      // 0.
      if (at == digits) continue;
      if (negative) value = -value;
    }
    // A row with no id at all reaches here with value 0. A table whose only counted id is "-4"
    // gives "-3".
    if (!largest || value > *largest) largest = value;
  }
  return std::to_string(largest.value_or(0) + 1);
}

// The view that the whole snapshot gives, by the grid's rule.
json view_from_whole(const json& snapshot, const View& view) {
  // The whole form carries the workspace as one JSON text. nlohmann's default object keeps its
  // keys sorted, so the tables come out in name order.
  const json workspace = json::parse(snapshot["tables_json"].get<std::string>());
  json out = json::array();
  for (const auto& [name, table] : workspace.items()) {
    const std::vector<std::string> keys = column_keys(table["columns"]);
    // row_count counts every row of the table, whatever the search or limit.
    json entry = {{"name", name}, {"columns", table["columns"]}, {"row_count", table["rows"].size()}};
    json rows = json::array();
    json positions = json::array();
    std::size_t matches = 0;
    for (std::size_t i = 0; i < table["rows"].size(); ++i) {
      const json& row = table["rows"][i];
      // Only the viewed table is filtered. Every other table keeps all its rows, though the cap
      // below applies to it as well.
      if (name == view.table && !passes(row, keys, view.search)) continue;
      ++matches;
      // Rows past the limit still count as matches. With limit 0, no row is listed but every match
      // is counted.
      if (rows.size() >= view.limit) continue;
      json cells = json::object();
      for (const std::string& key : keys) {
        // Cells under no column are dropped, and a missing cell stays missing rather than becoming
        // empty.
        if (row.contains(key)) cells[key] = row[key];
      }
      rows.push_back(cells);
      positions.push_back(i);
    }
    // A view naming a table the workspace lacks, such as "third" or "", adds these fields to no
    // entry.
    if (name == view.table) {
      if (!blank(view.search)) {
        json listed = json::array();
        // "listed" holds the first limit rows unfiltered. With limit 3 it holds rows 0 to 2,
        // whether or not they match.
        for (std::size_t i = 0; i < std::min<std::size_t>(view.limit, table["rows"].size()); ++i) {
          json cells = json::object();
          for (const std::string& key : keys) {
            if (table["rows"][i].contains(key)) cells[key] = table["rows"][i][key];
          }
          listed.push_back(cells);
        }
        entry["listed"] = listed;
      }
      entry["match_count"] = matches;
      // Taken over all rows, not just the matches, so a search never changes next_id.
      entry["next_id"] = next_id_of(table["rows"]);
      // Holds the matches' indexes in the table. A search matching rows 4 and 9 with limit 1 gives
      // positions [4] and match_count 2.
      entry["positions"] = positions;
    }
    entry["rows"] = rows;
    out.push_back(entry);
  }
  return out;
}

// A view answer's tables with their rows read back as cells.
json readable(const json& tables) {
  json out = json::array();
  // entry is a copy, so the answer passed in stays as it was, and the fields other than rows are
  // compared as they came.
  for (json entry : tables) {
    const std::vector<std::string> keys = column_keys(entry["columns"]);
    json rows = json::array();
    for (const json& row : entry["rows"]) rows.push_back(cells_of(row, keys));
    entry["rows"] = rows;
    if (entry.contains("listed")) {
      json listed = json::array();
      for (const json& row : entry["listed"]) listed.push_back(cells_of(row, keys));
      entry["listed"] = listed;
    }
    out.push_back(entry);
  }
  return out;
}

class PageSnapshot : public ::testing::Test, public CommandFixture {
 protected:
  // A command as the page's bridge sends it, holding `generation` of `view`.
  CommandReply page_call(std::string_view name, const json& args, std::optional<std::uint64_t> generation,
                         const std::optional<View>& view = View{}) {
    // The generation and the view are sent only when given, so passing neither asks for the
    // whole-text form.
    json message = {{"cmd", name}, {"args", args}};
    if (generation) message["generation"] = *generation;
    if (view) message["view"] = {{"table", view->table}, {"search", view->search}, {"limit", view->limit}};
    CommandContext context{state(), app, window};
    return handle_bridge_message(context, message.dump());
  }
  json page_ok(std::string_view name, const json& args, std::optional<std::uint64_t> generation,
               const std::optional<View>& view = View{}) {
    const CommandReply reply = page_call(name, args, generation, view);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.payload;
    // Stops at the first byte of 0x80 or more, so one bad answer records one failure rather than
    // one per byte.
    for (const char c : reply.payload) {
      EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "the view form is ASCII only";
      if (static_cast<unsigned char>(c) >= 0x80) break;
    }
    // A failed call yields a null json, so the contains checks that follow fail instead of a parse
    // throwing on an error text.
    return reply.ok ? json::parse(reply.payload) : json();
  }

  void expect_view_is_whole(const View& view, const std::string& after) {
    // Generation 0 is from no generation of this process, as the first test checks, so this always
    // gets the view's tables.
    const json answer = page_ok("get_ui_data_command", json::object(), 0, view);
    ASSERT_TRUE(answer.contains("tables")) << after;
    // The fixture's plain call gives the whole-text form, whose tables_json view_from_whole
    // filters. The page's answer must equal it cell for cell.
    EXPECT_EQ(readable(answer["tables"]), view_from_whole(ok("get_ui_data_command"), view))
        << "after " << after << ", view of '" << view.table << "' for '" << view.search << "' limit " << view.limit;
  }
};

TEST_F(PageSnapshot, AHeldViewGetsNoTablesAndAnyOtherGetsItsView) {
  open_workspace("w", Workspace{{"t", TdbTable{{{"id", "INT", "", "AUTO_INCREMENT"}}, {Row{{"id", "1"}}}}}});
  const View view{"t", "", 50};
  const json first = page_ok("get_ui_data_command", json::object(), 0, view);
  ASSERT_TRUE(first.contains("tables"));
  EXPECT_EQ(first["tables"][0]["next_id"], "2");
  const std::uint64_t now = first["generation"];

  const json same = page_ok("get_ui_data_command", json::object(), now, view);
  EXPECT_FALSE(same.contains("tables"));
  EXPECT_EQ(same["generation"], now);
  EXPECT_EQ(same["current_db"], first["current_db"]);
  EXPECT_EQ(same["audit_log"], first["audit_log"]);

  // An empty row in the AUTO_INCREMENT column takes id 2. So next_id moves from "2" to "3", and
  // positions list both rows.
  ok("insert_row_command", {{"table", "t"}, {"data", "{}"}});
  const json changed = page_ok("get_ui_data_command", json::object(), now, view);
  ASSERT_TRUE(changed.contains("tables"));
  EXPECT_EQ(changed["tables"][0]["rows"], json::parse(R"(["1","2"])"));
  EXPECT_EQ(changed["tables"][0]["positions"], json::parse("[0,1]"));
  EXPECT_EQ(changed["tables"][0]["next_id"], "3");
  EXPECT_GT(changed["generation"].get<std::uint64_t>(), now);

  // Newer than the current one, or from no generation of this process; or
  // a view without a generation.
  for (const std::optional<std::uint64_t> held : {std::optional<std::uint64_t>(changed["generation"].get<std::uint64_t>() + 1),
                                                  std::optional<std::uint64_t>(0), std::optional<std::uint64_t>(now - 1),
                                                  std::optional<std::uint64_t>()}) {
    // Every value other than the current generation, including no generation with a view, gets the
    // tables and is told the current generation.
    const json whole = page_ok("get_ui_data_command", json::object(), held, view);
    EXPECT_TRUE(whole.contains("tables"));
    EXPECT_EQ(whole["generation"], changed["generation"]);
  }

  // Without a generation or a view: the whole-text form, as ever.
  const CommandReply text_form = page_call("get_ui_data_command", json::object(), std::nullopt, std::nullopt);
  ASSERT_TRUE(text_form.ok);
  const json text = json::parse(text_form.payload);
  EXPECT_TRUE(text.contains("tables_json"));
  EXPECT_FALSE(text.contains("generation"));
}

TEST_F(PageSnapshot, TheViewEqualsTheWholeSnapshotFilteredByTheGridsRuleAfterRandomCommands) {
  Workspace start;
  TdbTable& big = start["big"];
  big.columns = {{"id", "INT", "", "AUTO_INCREMENT"}, {"name", "TEXT", "", ""}, {"secret", "PASSWORD", "", ""}};
  add_column_keys(big);
  // Every 37th row lacks its id, every 41st has id "7abc", and every 29th has a name with a DEL
  // byte. Two names in three carry a UTF-8 "ö". Every fifth secret is empty, and each row with an
  // id has an "extra" cell under no column.
  for (std::size_t i = 1; i <= 300; ++i) {
    // Now and then a row without its first cell, with the separator in one,
    // or with a cell under no column.
    if (i % 37 == 0) {
      big.rows.push_back(Row{{"name", "no id " + std::to_string(i)}});
    } else {
      big.rows.push_back(Row{{"id", i % 41 == 0 ? "7abc" : std::to_string(i)},
                             {"name", (i % 29 == 0 ? "a\x7f" : i % 3 ? "Malm\xc3\xb6 " : "Lund ") + std::to_string(i)},
                             {"secret", i % 5 ? "Hidden" + std::to_string(i % 7) : ""},
                             {"extra", "xyz"}});
    }
  }
  // Two columns are both named "name"; both view_from_whole and cells_of keep only the first.
  start["small"].columns = {{"name", "TEXT", "", ""}, {"city", "TEXT", "", "DEFAULT=Lund"}, {"name", "TEXT", "", ""}};
  add_column_keys(start["small"]);
  open_workspace("w", start);

  // A fixed seed makes every run take the same 200 steps, so a reported step can be replayed.
  std::mt19937 random(20261216);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // The last name, "", is only ever viewed, because the pick below skips it. "third" and "Ärende"
  // start out missing.
  const std::vector<std::string> names = {"big", "small", "third", "\xc3\x84rende", ""};
  const std::vector<std::string> searches = {"",      "   ",  "n",  "N1", "lund ", " 1", "\x7f", "a\x7f" "1", "\xc3\xb6",
                                             "\xe2\x82\xac", "HIDDEN3", "7", "zzz", "xyz", "-"};
  const std::vector<std::string> ids = {"3", "7abc", "x", "", " 12", "-4", "+9", "0012"};
  const auto some_view = [&] {
    return View{names[pick(names.size())], searches[pick(searches.size())], std::vector<std::uint64_t>{0, 1, 3, 50}[pick(4)]};
  };
  expect_view_is_whole(View{"big", "", 50}, "the start");
  for (int step = 0; step < 200; ++step) {
    const std::string table = names[pick(names.size() - 1)];
    std::size_t rows = 0;
    bool exists = false;
    // Row count and existence are read before the command, so an index is in range when rows
    // exist. Commands on missing or empty tables are still sent, and their refusals are ignored.
    with_data([&](AppData& data) {
      if (const auto it = data.workspace.tables.find(table); it != data.workspace.tables.end()) {
        exists = true;
        rows = it->second.rows.size();
      }
    });
    std::string what;
    switch (pick(12)) {
      case 0:
      case 1:
      case 2:
        what = "insert into " + table;
        call("insert_row_command",
             {{"table", table},
              {"data", json{{"name", "N" + std::to_string(step) + "\xe2\x82\xac"}, {"ID", ids[pick(ids.size())]},
                            {"id", ids[pick(ids.size())]}}
                           .dump()}});
        break;
      case 3:
      case 4:
        what = "update in " + table;
        call("update_row_command", {{"table", table},
                                    {"index", rows ? pick(rows) : 0},
                                    {"data", json{{"name", "\xc3\xa9" + std::to_string(step) + " x"}, {"ID", ids[pick(ids.size())]}}.dump()}});
        break;
      case 5:
      case 6:
        what = "delete in " + table;
        call("delete_row_command", {{"table", table}, {"index", rows ? pick(rows) : 0}});
        break;
      case 7:
        what = "add a column to " + table;
        call("add_column_command", {{"table", table}, {"name", pick(2) ? "c" + std::to_string(step) : "secret"},
                                    {"colType", pick(2) ? "TEXT" : "PASSWORD"}, {"length", ""}, {"attribute", ""}});
        break;
      case 8:
        what = "rename a column of " + table;
        call("alter_column_command", {{"table", table}, {"colIndex", 0}, {"newName", "r" + std::to_string(step)},
                                      {"newType", "TEXT"}, {"newLength", ""}, {"newAttribute", ""}});
        break;
      case 9:
        what = "move a column of " + table;
        call("move_column_command", {{"table", table}, {"index", 0}, {"direction", 1}});
        break;
      case 10:
        what = "create or delete " + table;
        // "big" is never deleted, so the large table is in every view. "small" may be deleted and
        // made again.
        if (exists && table != "big") {
          call("delete_table_command", {{"table", table}});
        } else {
          // As the page asks for it: the answer is the view too.
          const View view = some_view();
          const CommandReply reply = page_call("create_table_command", {{"tableName", table}}, 0, view);
          // Creating an existing table, such as "big", may be refused, so only an accepted answer
          // is compared.
          if (reply.ok) {
            EXPECT_EQ(readable(json::parse(reply.payload)["tables"]), view_from_whole(ok("get_ui_data_command"), view));
          }
        }
        break;
      default:
        what = "nothing";
        break;
    }
    for (int views = 0; views < 3; ++views) expect_view_is_whole(some_view(), what + " at step " + std::to_string(step));
    // Ends at the first failing step so one divergence does not cascade into hundreds of reports.
    if (HasFailure()) return;
  }
}

TEST_F(PageSnapshot, ASwitchOfWorkspaceOrAnUndoneSaveSendsTheWhole) {
  open_workspace("w", Workspace{{"t", TdbTable{{{"id", "INT", "", ""}}, {Row{{"id", "1"}}}}}});
  const std::uint64_t held = page_ok("get_ui_data_command", json::object(), 0)["generation"];
  EXPECT_FALSE(page_ok("get_ui_data_command", json::object(), held).contains("tables"));

  // A save that fails undoes its change, and describes nothing: a name the
  // file system cannot take makes the save fail.
  std::string name;
  with_data([&](AppData& data) {
    name = data.workspace.filename;
    // A NUL byte in the name makes the file system refuse the save. The name is restored right
    // after so later commands save normally.
    data.workspace.filename += std::string(1, '\0');
  });
  const CommandReply failed = call("insert_row_command", {{"table", "t"}, {"data", "{}"}});
  with_data([&](AppData& data) { data.workspace.filename = name; });
  EXPECT_FALSE(failed.ok);
  const json after_failure = page_ok("get_ui_data_command", json::object(), held);
  // After the failed save, the held generation no longer spares the tables; the page gets them
  // again.
  EXPECT_TRUE(after_failure.contains("tables"));

  // Opening "other" answers with its tables (here none) under a newer generation, even though the
  // page held the latest one.
  const json opened = page_ok("select_db_command", {{"filename", "other"}}, after_failure["generation"]);
  EXPECT_TRUE(opened.contains("tables"));
  EXPECT_EQ(opened["tables"], json::array());
  EXPECT_GT(opened["generation"].get<std::uint64_t>(), after_failure["generation"].get<std::uint64_t>());
}

}  // namespace
}  // namespace tavin
