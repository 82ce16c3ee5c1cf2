/*
 * Tests that the tables JSON in the UI snapshot comes out the same, byte for byte, whether held as
 * text or built from a workspace as a literal, over sample workspaces that need every kind of
 * escape. TablesJson is compared with its own text form; to_json on UiData is checked from both
 * forms and from copies and moves; and the refresh command's reply is rebuilt from its own fields
 * so its bytes can be compared.
 */
#include "commands/ui_data.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/command_fixture.h"
#include "workspace/workspace_json.h"

namespace tavin::testing {
namespace {

// Workspaces whose texts need every kind of escape, and none at all.
std::vector<std::pair<const char*, Workspace>> sample_workspaces() {
  std::string controls;
  // Every byte below 0x20, each of which JSON must escape.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  // Puts the same text in a column's name and attribute, in a cell's key and value, and in a
  // second cell's value followed by a quote and a backslash.
  const auto table_of = [](const std::string& text) {
    return TdbTable{{{text, "TEXT", "", text}}, {Row{{text, text}, {"k", text + "\"v\\"}}}};
  };
  return {
      {"empty workspace", Workspace{}},
      {"empty table", Workspace{{"t", TdbTable{}}}},
      {"empty texts", Workspace{{"", table_of("")}}},
      {"quotes and backslashes", Workspace{{"\"\\", table_of("\"a\\\"b\\\\\"")}}},
      {"controls", Workspace{{"\t", table_of(controls)}}},
      {"non-ASCII", Workspace{{"caf\xc3\xa9", table_of("\xe4\xb8\xad \xf0\x9f\x98\x80 \x7f")}}},
  };
}

// Equality holds both ways, and a single trailing space breaks it, so the comparison is on the
// exact text, not on parsed JSON.
TEST(TablesJson, LiteralFormReadsAndComparesAsTheText) {
  for (const auto& [name, ws] : sample_workspaces()) {
    const std::string text = workspace_to_json(ws);
    const TablesJson literal = TablesJson::literal_of(ws);
    EXPECT_EQ(literal.text(), text) << name;
    EXPECT_EQ(literal, TablesJson(text)) << name;
    EXPECT_EQ(TablesJson(text), literal) << name;
    EXPECT_FALSE(literal == TablesJson(text + " ")) << name;
    std::ostringstream shown;
    shown << literal;
    EXPECT_EQ(shown.str(), text) << name;
  }
}

// The snapshot's JSON does not depend on the form its tables are held in,
// nor on whether it may take over their buffer.
TEST(UiDataJson, SameBytesFromTextAndLiteralForms) {
  // Forty lines of 200 quotes make a long log in which every character must be escaped.
  const std::vector<std::string> long_log(40, std::string(200, '"'));
  for (const auto& [name, ws] : sample_workspaces()) {
    for (const std::vector<std::string>& log : {std::vector<std::string>{}, long_log}) {
      // The path and the file names carry a quote, a backslash and a newline, so every field of
      // the snapshot needs escaping.
      const UiData as_text{workspace_to_json(ws), "/d/a\"b\\.tdb", {"a.tdb", "\n.tdb"}, "1.23 ms", log};
      UiData as_literal = as_text;
      as_literal.tables_json = TablesJson::literal_of(ws);
      EXPECT_EQ(as_literal, as_text) << name;

      const std::string expected = to_json(as_text);
      // tables_json is itself a JSON string whose value is the workspace text.
      EXPECT_EQ(nlohmann::json::parse(expected)["tables_json"], workspace_to_json(ws)) << name;
      EXPECT_EQ(to_json(as_literal), expected) << name;
      // The copy and the rvalue paths must give the same bytes as the const one.
      EXPECT_EQ(to_json(UiData(as_text)), expected) << name;
      EXPECT_EQ(to_json(std::move(as_literal)), expected) << name;
    }
  }
}

class SnapshotReply : public CommandTest {};

// What the refresh sends is byte for byte the text form's JSON.
TEST_F(SnapshotReply, RefreshSendsTheTextFormsBytes) {
  for (const auto& [name, ws] : sample_workspaces()) {
    // Reopens "shop" with each sample workspace in turn.
    open_workspace("shop", ws);
    const CommandReply reply = call("get_ui_data_command");
    ASSERT_TRUE(reply.ok) << reply.payload;
    const nlohmann::json parsed = nlohmann::json::parse(reply.payload);
    using Texts = std::vector<std::string>;
    // Fields other than the tables are taken from the reply itself, since latency and log vary;
    // only the tables must match the text form.
    const UiData expected{workspace_to_json(ws), parsed["current_db"].get<std::string>(),
                          parsed["available_dbs"].get<Texts>(), parsed["engine_latency"].get<std::string>(),
                          parsed["audit_log"].get<Texts>()};
    EXPECT_EQ(reply.payload, to_json(expected)) << name;
  }
}

}  // namespace
}  // namespace tavin::testing
