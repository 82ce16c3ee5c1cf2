// The snapshot in the page's form: what travels for a page that holds a
// given generation, and a copy kept from those answers alone that must
// equal the whole snapshot after any sequence of commands.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/page_snapshot.h"
#include "support/command_fixture.h"

namespace tavin {
namespace {

using nlohmann::json;
using testing::CommandFixture;

// A copy of the workspace kept as the page keeps it: from the page-form
// answers only.
class PageCopyModel {
 public:
  struct Table {
    json columns;
    std::vector<std::string> keys;
    std::vector<json> rows;
    std::size_t row_count = 0;
  };

  std::uint64_t generation = 0;
  std::vector<std::pair<std::string, Table>> tables;  // in the answer's order
  int wholes = 0;

  Table* find(const std::string& name) {
    for (auto& [n, t] : tables) {
      if (n == name) return &t;
    }
    return nullptr;
  }

  static Table table_of(const json& entry) {
    Table t;
    t.columns = entry.at("columns");
    for (const json& key : entry.at("keys")) t.keys.push_back(key.get<std::string>());
    for (const json& row : entry.at("rows")) t.rows.push_back(row);
    t.row_count = entry.at("row_count").get<std::size_t>();
    return t;
  }

  // Takes one answer, as the page does.
  void take(const json& answer) {
    ASSERT_TRUE(answer.contains("generation")) << answer.dump();
    if (answer.contains("tables")) {
      ++wholes;
      tables.clear();
      for (const json& entry : answer["tables"]) tables.emplace_back(entry["name"].get<std::string>(), table_of(entry));
    } else if (answer.contains("changes")) {
      ASSERT_EQ(answer["since"].get<std::uint64_t>(), generation);
      for (const json& change : answer["changes"]) apply(change);
      if (answer.contains("table_names")) {
        std::vector<std::pair<std::string, Table>> ordered;
        for (const json& name : answer["table_names"]) {
          Table* t = find(name.get<std::string>());
          ASSERT_NE(t, nullptr) << name;
          ordered.emplace_back(name.get<std::string>(), std::move(*t));
        }
        tables = std::move(ordered);
      }
    }
    if (answer.contains("piece")) {
      const json& piece = answer["piece"];
      Table* t = find(piece["table"].get<std::string>());
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(piece["from"].get<std::size_t>(), t->rows.size());
      for (const json& row : piece["rows"]) t->rows.push_back(row);
    }
    generation = answer["generation"].get<std::uint64_t>();
  }

  void apply(const json& change) {
    const std::string op = change.at("op");
    // A table's own change names it as a table does.
    const std::string name = change.value("table", change.value("name", std::string()));
    if (op == "table") {
      if (Table* t = find(name)) {
        *t = table_of(change);
      } else {
        tables.emplace_back(name, table_of(change));
      }
      return;
    }
    if (op == "drop") {
      std::erase_if(tables, [&](const auto& entry) { return entry.first == name; });
      return;
    }
    Table* t = find(name);
    ASSERT_NE(t, nullptr) << change.dump();
    const bool complete = t->rows.size() >= t->row_count;
    if (op == "insert") {
      if (complete) t->rows.push_back(change["row"]);
      ++t->row_count;
    } else if (op == "update") {
      const std::size_t i = change["index"];
      ASSERT_LT(i, t->row_count);
      if (i < t->rows.size()) t->rows[i] = change["row"];
    } else if (op == "delete") {
      const std::size_t i = change["index"];
      ASSERT_LT(i, t->row_count);
      if (i < t->rows.size()) t->rows.erase(t->rows.begin() + static_cast<std::ptrdiff_t>(i));
      --t->row_count;
    } else {
      FAIL() << "unknown change " << change.dump();
    }
  }

  // The copy as comparable data: table name to columns and cells under keys.
  json as_json() const {
    json out = json::array();
    for (const auto& [name, t] : tables) {
      json rows = json::array();
      for (const json& row : t.rows) {
        json cells = json::object();
        // A row of cells all there comes as one string of them.
        std::vector<json> parts;
        if (row.is_string()) {
          const std::string text = row.get<std::string>();
          std::size_t start = 0;
          for (std::size_t end; (end = text.find(kPageCellSeparator, start)) != std::string::npos; start = end + 1) {
            parts.emplace_back(text.substr(start, end - start));
          }
          parts.emplace_back(text.substr(start));
        } else {
          parts.assign(row.begin(), row.end());
        }
        for (std::size_t k = 0; k < parts.size(); ++k) {
          if (!parts[k].is_null()) cells[t.keys[k]] = parts[k];
        }
        rows.push_back(cells);
      }
      out.push_back({{"name", name}, {"columns", t.columns}, {"rows", rows}});
    }
    return out;
  }
};

// The whole snapshot, seen as the page would hold it: only the cells under
// the column names, "id" and "ID".
json whole_as_page_sees_it(const json& snapshot) {
  const json workspace = json::parse(snapshot["tables_json"].get<std::string>());
  json out = json::array();
  for (const auto& [name, table] : workspace.items()) {
    std::vector<std::string> keys;
    for (const json& column : table["columns"]) keys.push_back(column["name"]);
    keys.push_back("id");
    keys.push_back("ID");
    json rows = json::array();
    for (const json& row : table["rows"]) {
      json cells = json::object();
      for (const std::string& key : keys) {
        if (row.contains(key)) cells[key] = row[key];
      }
      rows.push_back(cells);
    }
    out.push_back({{"name", name}, {"columns", table["columns"]}, {"rows", rows}});
  }
  return out;
}

class PageSnapshot : public ::testing::Test, public CommandFixture {
 protected:
  // A command as the page's bridge sends it, holding `generation`.
  CommandReply page_call(std::string_view name, const json& args, std::optional<std::uint64_t> generation) {
    json message = {{"cmd", name}, {"args", args}};
    if (generation) message["generation"] = *generation;
    CommandContext context{state(), app, window};
    return handle_bridge_message(context, message.dump());
  }
  json page_ok(std::string_view name, const json& args, std::optional<std::uint64_t> generation) {
    const CommandReply reply = page_call(name, args, generation);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.payload;
    for (const char c : reply.payload) {
      EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "the page form is ASCII only";
      if (static_cast<unsigned char>(c) >= 0x80) break;
    }
    return reply.ok ? json::parse(reply.payload) : json();
  }

  // Refreshes `copy` as the page does, fetching rows still missing of
  // every table.
  void refresh(PageCopyModel& copy) {
    copy.take(page_ok("get_ui_data_command", json::object(), copy.generation));
    for (bool fetched = true; fetched;) {
      fetched = false;
      for (auto& [name, t] : copy.tables) {
        if (t.rows.size() < t.row_count) {
          copy.take(page_ok("get_ui_data_command", {{"rowsTable", name}, {"rowsFrom", t.rows.size()}},
                            copy.generation));
          fetched = true;
          break;
        }
      }
    }
  }

  void expect_copy_is_whole(const PageCopyModel& copy, const std::string& after) {
    EXPECT_EQ(copy.as_json(), whole_as_page_sees_it(ok("get_ui_data_command"))) << "after " << after;
  }
};

TEST_F(PageSnapshot, ACurrentCopyGetsNoTablesAndAStaleOrUnknownOneGetsTheWhole) {
  open_workspace("w", Workspace{{"t", TdbTable{{{"id", "INT", "", "AUTO_INCREMENT"}}, {Row{{"id", "1"}}}}}});
  const json first = page_ok("get_ui_data_command", json::object(), 0);
  ASSERT_TRUE(first.contains("tables"));
  const std::uint64_t now = first["generation"];

  const json same = page_ok("get_ui_data_command", json::object(), now);
  EXPECT_FALSE(same.contains("tables"));
  EXPECT_FALSE(same.contains("changes"));
  EXPECT_EQ(same["generation"], now);
  EXPECT_EQ(same["current_db"], first["current_db"]);
  EXPECT_EQ(same["audit_log"], first["audit_log"]);

  ok("insert_row_command", {{"table", "t"}, {"data", "{}"}});
  const json changed = page_ok("get_ui_data_command", json::object(), now);
  EXPECT_EQ(changed["changes"], json::parse(R"([{"op":"insert","table":"t","row":"2"}])"));
  EXPECT_GT(changed["generation"].get<std::uint64_t>(), now);

  // Newer than the current one, or from no generation of this process.
  for (const std::uint64_t held : {changed["generation"].get<std::uint64_t>() + 1, std::uint64_t{0}, now - 1}) {
    const json whole = page_ok("get_ui_data_command", json::object(), held);
    EXPECT_TRUE(whole.contains("tables")) << held;
    EXPECT_EQ(whole["generation"], changed["generation"]);
  }

  // Without a generation: the whole-text form, as ever.
  const json text_form = ok("get_ui_data_command");
  EXPECT_TRUE(text_form.contains("tables_json"));
  EXPECT_FALSE(text_form.contains("generation"));
}

TEST_F(PageSnapshot, AnOverflowingChangeLogFallsBackToTheWhole) {
  open_workspace("w", Workspace{{"t", TdbTable{{{"id", "INT", "", ""}}, {}}}});
  const std::uint64_t held = page_ok("get_ui_data_command", json::object(), 0)["generation"];
  // Rows large enough that three of them pass the log's bound.
  const std::string text(ChangeLog::kMaxRowBytes / 3, 'x');
  for (int i = 0; i < 3; ++i) ok("insert_row_command", {{"table", "t"}, {"data", json{{"id", text}}.dump()}});
  const json answer = page_ok("get_ui_data_command", json::object(), held);
  ASSERT_TRUE(answer.contains("tables"));
  EXPECT_EQ(answer["tables"][0]["row_count"], 3);
}

TEST_F(PageSnapshot, EveryAnswerInThePageFormKeepsTheCopyEqualToTheWhole) {
  // One table past the first piece, so that rows also come piece by piece.
  Workspace start;
  TdbTable& big = start["big"];
  big.columns = {{"id", "INT", "", "AUTO_INCREMENT"}, {"name", "TEXT", "", ""}};
  add_column_keys(big);
  for (std::size_t i = 1; i <= kFirstPieceRows + 500; ++i) {
    // Now and then a row without its first cell, or with the separator in one.
    if (i % 97 == 0) {
      big.rows.push_back(Row{{"name", "no id " + std::to_string(i)}});
    } else {
      big.rows.push_back(Row{{"id", std::to_string(i)},
                             {"name", (i % 89 == 0 ? "a\x7f" : "Malmö ") + std::to_string(i)},
                             {"extra", "x"}});
    }
  }
  start["small"].columns = {{"name", "TEXT", "", ""}, {"city", "TEXT", "", "DEFAULT=Lund"}};
  open_workspace("w", start);

  PageCopyModel copy;
  refresh(copy);
  expect_copy_is_whole(copy, "the first refresh");

  std::mt19937 random(20261215);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<std::string> names = {"big", "small", "third", "Ärende"};
  for (int step = 0; step < 300; ++step) {
    const std::string table = names[pick(names.size())];
    const std::size_t rows = copy.find(table) ? copy.find(table)->row_count : 0;
    std::string what;
    switch (pick(12)) {
      case 0:
      case 1:
      case 2:
        what = "insert into " + table;
        call("insert_row_command", {{"table", table}, {"data", json{{"name", "n" + std::to_string(step)}, {"ID", "7"}}.dump()}});
        break;
      case 3:
      case 4:
        what = "update in " + table;
        call("update_row_command",
             {{"table", table}, {"index", rows ? pick(rows) : 0}, {"data", json{{"name", "é" + std::to_string(step)}}.dump()}});
        break;
      case 5:
      case 6:
        what = "delete in " + table;
        call("delete_row_command", {{"table", table}, {"index", rows ? pick(rows) : 0}});
        break;
      case 7:
        what = "add a column to " + table;
        call("add_column_command", {{"table", table}, {"name", "c" + std::to_string(step)}, {"colType", "TEXT"},
                                    {"length", ""}, {"attribute", ""}});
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
        if (copy.find(table) && table != "big") {
          call("delete_table_command", {{"table", table}});
        } else {
          // In the page's form, as the page asks for it; the copy takes it.
          const CommandReply reply = page_call("create_table_command", {{"tableName", table}}, copy.generation);
          if (reply.ok) copy.take(json::parse(reply.payload));
        }
        break;
      default:
        what = "nothing";
        break;
    }
    // Sometimes two commands go by before the page asks again.
    if (pick(3) == 0) continue;
    refresh(copy);
    expect_copy_is_whole(copy, what + " at step " + std::to_string(step));
    if (HasFailure()) return;
  }
  refresh(copy);
  expect_copy_is_whole(copy, "the last step");
  // Most answers brought changes, not the whole workspace again.
  EXPECT_LT(copy.wholes, 5);
}

TEST_F(PageSnapshot, ASwitchOfWorkspaceOrAnUndoneSaveSendsTheWhole) {
  open_workspace("w", Workspace{{"t", TdbTable{{{"id", "INT", "", ""}}, {Row{{"id", "1"}}}}}});
  const std::uint64_t held = page_ok("get_ui_data_command", json::object(), 0)["generation"];

  // A save that fails undoes its change, and describes nothing: a name the
  // file system cannot take makes the save fail.
  std::string name;
  with_db([&](TavinDatabase& db) {
    name = db.filename;
    db.filename += std::string(1, '\0');
  });
  const CommandReply failed = call("insert_row_command", {{"table", "t"}, {"data", "{}"}});
  with_db([&](TavinDatabase& db) { db.filename = name; });
  EXPECT_FALSE(failed.ok);
  const json after_failure = page_ok("get_ui_data_command", json::object(), held);
  EXPECT_TRUE(after_failure.contains("tables"));

  const json opened = page_ok("select_db_command", {{"filename", "other"}}, after_failure["generation"]);
  EXPECT_TRUE(opened.contains("tables"));
  EXPECT_EQ(opened["tables"], json::array());
  EXPECT_GT(opened["generation"].get<std::uint64_t>(), after_failure["generation"].get<std::uint64_t>());
}

}  // namespace
}  // namespace tavin
