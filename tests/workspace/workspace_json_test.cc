/*
 * Tests the JSON form of a workspace in both directions. The writing side covers
 * workspace_to_json, append_json_string, the one-pass literal and the streamed writer, each
 * checked against exact strings, against a reference escaper on random texts, or against each
 * other. The reading side covers workspace_from_json. Accepted inputs are shown by the compact
 * text they write again, so the writer's form is the yardstick for what the reader kept. Refused
 * inputs are checked by their exact error text with line and column. Random cases use fixed seeds,
 * so a failure repeats on every run.
 */
#include "workspace/workspace_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/plain_rows.h"
#include "support/reference_json.h"

namespace tavin {
namespace {

using testing::set_cell;

// ---------------------------------------------------------------------------
// Writing

TEST(WorkspaceJsonWrite, EmptyWorkspaceAndEmptyTable) {
  // An empty workspace writes as a bare pair of braces. The operator[] on the next line creates
  // table "t" with no columns and no rows, and that table still writes both members as empty
  // arrays.
  EXPECT_EQ(workspace_to_json(Workspace{}), "{}");
  Workspace ws;
  ws["t"];
  EXPECT_EQ(workspace_to_json(ws), R"({"t":{"columns":[],"rows":[]}})");
}

// Tables and row keys come out in ascending order whatever order they were given in, while columns
// keep their given order. Each column writes its four members as name, col_type, length,
// attribute. An empty Row writes as {}, and no white space appears anywhere.
TEST(WorkspaceJsonWrite, CompactMemberOrder) {
  Workspace ws;
  ws["b"].columns = {{"id", "INT", "11", "AUTO_INCREMENT"}, {"n", "VARCHAR", "", "DEFAULT=x"}};
  ws["b"].rows = {Row{{"n", "x"}, {"id", "1"}}, Row{}};
  ws["a"].rows = {Row{{"k", ""}}};
  EXPECT_EQ(workspace_to_json(ws),
            R"({"a":{"columns":[],"rows":[{"k":""}]},)"
            R"("b":{"columns":[{"name":"id","col_type":"INT","length":"11","attribute":"AUTO_INCREMENT"},)"
            R"({"name":"n","col_type":"VARCHAR","length":"","attribute":"DEFAULT=x"}],)"
            R"("rows":[{"id":"1","n":"x"},{}]}})");
}

TEST(WorkspaceJsonWrite, EscapesExactlyQuoteBackslashAndControls) {
  std::string out = "x";
  append_json_string(out, "\"\\/\x7f\b\t\n\f\r\x01\x1b\x1f \xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(out, "x\"\\\"\\\\/\x7f\\b\\t\\n\\f\\r\\u0001\\u001b\\u001f \xc3\xa9\xf0\x9f\x98\x80\"");

  std::string nul;
  // The explicit length of one is what lets the view carry a NUL byte; a plain "\0" literal would
  // convert to an empty view.
  append_json_string(nul, std::string_view("\0", 1));
  EXPECT_EQ(nul, "\"\\u0000\"");
}

// The writer scans words at a time: specials at every offset and next to
// high bytes must still be found, and nothing else touched.
TEST(WorkspaceJsonWrite, MatchesReferenceOnGeneratedTexts) {
  // The alphabet mixes every kind of byte the writer must tell apart: quote, backslash, NUL and
  // other controls, plain ASCII, U+007F, and bytes with the high bit set.
  static constexpr char kAlphabet[] = {'a', '"', '\\', '\0', '\x1f', ' ', '!', '#', '[', ']',
                                       '\x7f', '\x80', '\xff', '\n', '/', '\x01'};
  std::mt19937 rng(7);
  for (int i = 0; i < 4000; ++i) {
    // Lengths run from 0 to 39, so specials land both inside full words and in short tails.
    std::string text(rng() % 40, 'a');
    for (char& c : text) c = kAlphabet[rng() % sizeof kAlphabet];
    std::string out;
    append_json_string(out, text);
    // ASSERT stops at the first differing text, so one fault does not report all 4000 rounds.
    ASSERT_EQ(out, testing::reference_json_string(text));
  }
}

// Each text serves as a table name, as all four column fields, and as key and value of a row.
TEST(WorkspaceJsonRoundTrip, TextsComeBackUnchanged) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
  const std::string texts[] = {
      "",
      "plain",
      "quote \" backslash \\ solidus /",
      all_controls,
      "del \x7f",
      "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80",
      std::string(100, '"') + std::string(100, '\\') + "end",
  };
  Workspace ws;
  for (const std::string& text : texts) {
    TdbTable& t = ws["table " + text];
    t.columns.push_back({text, text, text, text});
    // The second cell's key is "k" plus the text, so even the empty text gives a row with two
    // distinct keys.
    t.rows.push_back(Row{{text, text}, {"k" + text, text + "v"}});
  }
  const std::string json = workspace_to_json(ws);
  // Nothing beyond ASCII is escaped, and U+007F stands as it is.
  EXPECT_NE(json.find("caf\xc3\xa9 \xe4\xb8\xad"), std::string::npos);
  EXPECT_NE(json.find("del \x7f"), std::string::npos);
  EXPECT_EQ(json.find("\\u007f"), std::string::npos);
  // The solidus is never escaped, so a written "\/" would show the writer escaping more than the
  // reader needs.
  EXPECT_EQ(json.find("\\/"), std::string::npos);

  // Result holds either a workspace or an error text; printing error() on failure shows the
  // reader's message with its position.
  const Result<Workspace> back = workspace_from_json(json);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), ws);
}

// The output is sized from a sample of the first rows; later rows that are
// far larger, and full of escapes, must still be written whole.
TEST(WorkspaceJsonRoundTrip, RowsLargerThanTheSizedOutput) {
  Workspace ws;
  TdbTable& t = ws["t"];
  // The first 256 rows stay empty, so a size estimate drawn from early rows sees almost nothing.
  // Rows 256 to 299 then each carry 5000 bytes that mostly need escaping.
  t.rows.resize(300);
  std::string big;
  // i % 0x30 cycles through bytes 0 to 47. Thirty-two of each 48 are controls and one is the
  // quote, so the escaped cell is several times its raw length.
  for (int i = 0; i < 5000; ++i) big += static_cast<char>(i % 0x30);
  for (std::size_t i = 256; i < t.rows.size(); ++i) set_cell(t.rows, i, "k" + std::to_string(i), big);
  const std::string json = workspace_to_json(ws);
  std::string expected_cell;
  append_json_string(expected_cell, big);
  // Finding the last row's full cell followed by the closing of its row, the rows array, the table
  // and the workspace shows the text ran to its very end.
  EXPECT_NE(json.find("\"k299\":" + expected_cell + "}]}}"), std::string::npos);
  const Result<Workspace> back = workspace_from_json(json);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), ws);
}

// The one-pass literal is the JSON text quoted once more: structure and
// cell texts alike, escapes of escapes included.
TEST(WorkspaceJsonLiteral, EqualsTheTextAsAJsonString) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
  std::string big;  // rows past the sized output, full of escapes
  for (int i = 0; i < 5000; ++i) big += static_cast<char>(i % 0x30);
  // Each table carries the text in its one column and in two rows, the second empty, so structure
  // next to an empty object is quoted too.
  const auto table_of = [](const std::string& text) {
    return TdbTable{{{text, text, text, text}}, {Row{{text, text}, {"k" + text, text + "v"}}, Row{}}};
  };
  const struct {
    const char* name;
    Workspace workspace;
  } cases[] = {
      {"empty workspace", Workspace{}},
      {"empty table", Workspace{{"t", TdbTable{}}}},
      {"empty texts", Workspace{{"", table_of("")}}},
      {"quotes", Workspace{{"\"q\"", table_of("say \"hi\" \"\"\"\"\"\"\"\"\"")}}},
      {"backslashes", Workspace{{"\\", table_of("a\\b\\\\c\\\"d \\u0041 \\n")}}},
      {"controls", Workspace{{"c\n", table_of(all_controls + "\x7f" + all_controls)}}},
      {"non-ASCII", Workspace{{"caf\xc3\xa9", table_of("\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 \xc3\xa9\"")}}},
      {"several tables", Workspace{{"a", table_of("x")}, {"b", TdbTable{}}, {"c", table_of("/\t")}}},
      {"large late rows", [&] {
         Workspace ws;
         TdbTable& t = ws["t"];
         t.rows.resize(300);
         for (std::size_t i = 256; i < t.rows.size(); ++i) set_cell(t.rows, i, "k" + std::to_string(i), big);
         return ws;
       }()},
  };
  for (const auto& c : cases) {
    // Both sides start with "lead", so the literal must append to what the string already holds.
    // The expected side quotes the finished JSON text once more with the plain escaper.
    std::string expected = "lead";
    append_json_string(expected, workspace_to_json(c.workspace));
    std::string literal = "lead";
    append_workspace_json_literal(literal, c.workspace);
    EXPECT_EQ(literal, expected) << c.name;
  }
}

// Specials at every offset of the scanned words, next to high bytes.
TEST(WorkspaceJsonLiteral, MatchesOnGeneratedTexts) {
  // Besides controls, quotes and high bytes, this alphabet has ':', ',', '{' and ']'. Inside texts
  // these must be quoted like any other byte.
  static constexpr char kAlphabet[] = {'a', '"', '\\', '\0', '\x1f', ' ', ':', ',', '{', ']',
                                       '\x7f', '\x80', '\xff', '\n', '/', '\x01'};
  std::mt19937 rng(11);
  const auto text = [&] {
    std::string t(rng() % 40, 'a');
    for (char& ch : t) ch = kAlphabet[rng() % sizeof kAlphabet];
    return t;
  };
  // Each round puts random texts into the table name, the four column fields and four two-cell
  // rows.
  for (int i = 0; i < 500; ++i) {
    Workspace ws;
    TdbTable& table = ws[text()];
    table.columns.push_back({text(), text(), text(), text()});
    for (int r = 0; r < 4; ++r) table.rows.push_back(Row{{text(), text()}, {text(), text()}});
    std::string expected;
    append_json_string(expected, workspace_to_json(ws));
    std::string literal;
    append_workspace_json_literal(literal, ws);
    ASSERT_EQ(literal, expected);
  }
}

// Streamed through buffers smaller and larger than the text, its strings
// and its escapes, the pieces join to the text of the whole, and none is
// larger than the buffer unless one string alone does not fit.
TEST(WorkspaceJsonStream, PiecesJoinToTheWholeText) {
  std::string escapes;
  // The 3000 escape-heavy bytes, cut by substr(r) below, give each row a different length and
  // start. That way escapes fall at every position relative to the buffer's edges.
  for (int i = 0; i < 3000; ++i) escapes += static_cast<char>(i % 0x30);
  const std::string long_cell(5000, 'x');
  Workspace ws;
  // The quote in the table name makes a key that itself needs escaping.
  ws["a\"b"].columns = {{"id", "INT", "11", "AUTO_INCREMENT"}, {"n", "TEXT", "", "NONE"}};
  for (int r = 0; r < 200; ++r) ws["a\"b"].rows.push_back(Row{{"id", std::to_string(r)}, {"n", escapes.substr(r)}});
  ws["long"].rows = {Row{{"v", long_cell}}};
  // Table "z" is created empty, so the stream also ends on a table with empty arrays.
  ws["z"];
  const std::string whole = workspace_to_json(ws);
  // 64 bytes is smaller than most strings, 1000 lies between, 100000 exceeds any single string,
  // and twice the whole size must give one piece.
  for (const std::size_t buffer : {std::size_t{64}, std::size_t{1000}, std::size_t{100000}, whole.size() * 2}) {
    SCOPED_TRACE(buffer);
    std::string joined;
    std::size_t pieces = 0;
    std::size_t largest = 0;
    // The sink returns true to ask for more. write_workspace_json returns true when every piece
    // was accepted.
    ASSERT_TRUE(write_workspace_json(ws, buffer, [&](std::string_view piece) {
      // No piece may be empty, so a sink never receives a call with nothing in it.
      EXPECT_FALSE(piece.empty());
      joined += piece;
      largest = std::max(largest, piece.size());
      ++pieces;
      return true;
    }));
    EXPECT_EQ(joined, whole);
    // An escape keeps room for the rest of its string at the worst, six
    // bytes a byte.
    EXPECT_LE(largest, std::max(buffer, 6 * escapes.size() + 16));
    // One piece exactly when the buffer can hold the whole text; any smaller buffer must split it.
    EXPECT_EQ(pieces == 1, buffer >= whole.size());
  }
  std::string empty;
  // An empty workspace streamed through a 64-byte buffer still arrives as "{}".
  ASSERT_TRUE(write_workspace_json(Workspace{}, 64, [&](std::string_view piece) {
    empty += piece;
    return true;
  }));
  EXPECT_EQ(empty, "{}");
}

TEST(WorkspaceJsonStream, ASinkThatSaysStopGetsNothingMore) {
  Workspace ws;
  // A thousand rows of about 58 written bytes each give far more than three 256-byte pieces, so
  // stopping on the third call cuts the stream short.
  for (int r = 0; r < 1000; ++r) ws["t"].rows.push_back(Row{{"k", std::string(50, 'a' + r % 26)}});
  int pieces = 0;
  // The sink answers false on its third call. The writer must return false and call it no more,
  // which the count of exactly three confirms.
  EXPECT_FALSE(write_workspace_json(ws, 256, [&](std::string_view) { return ++pieces < 3; }));
  EXPECT_EQ(pieces, 3);
}

// ---------------------------------------------------------------------------
// Reading: accepted texts, shown by how they write again.

struct Accepted {
  const char* name;
  std::string input;
  // written is what workspace_to_json gives for the value read, so it shows what the reader kept
  // and what it dropped.
  std::string written;
};

// Gives levels opening brackets then as many closing ones. In the cases below, 126 levels inside
// the workspace and table objects are accepted, while 127 are refused.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(WorkspaceJsonRead, AcceptedTexts) {
  // The empty table serves both as input and as expected output, since reading and writing it
  // again must not change it.
  const std::string empty_t = R"({"t":{"columns":[],"rows":[]}})";
  const Accepted cases[] = {
      {"empty workspace", "{}", "{}"},
      {"white space around and a final line feed", " \t\r\n{}\n", "{}"},
      {"empty table", empty_t, empty_t},
      {"table as an array",
       R"({"t":[[{"name":"id","col_type":"INT","length":"","attribute":"AUTO_INCREMENT"}],[{"id":"1"}]]})",
       R"({"t":{"columns":[{"name":"id","col_type":"INT","length":"","attribute":"AUTO_INCREMENT"}],"rows":[{"id":"1"}]}})"},
      {"column as an array", R"({"t":{"columns":[["id","INT","11","NOT_NULL"]],"rows":[]}})",
       R"({"t":{"columns":[{"name":"id","col_type":"INT","length":"11","attribute":"NOT_NULL"}],"rows":[]}})"},
      {"members in any order",
       R"({"t":{"rows":[],"columns":[{"attribute":"d","length":"c","col_type":"b","name":"a"}]}})",
       R"({"t":{"columns":[{"name":"a","col_type":"b","length":"c","attribute":"d"}],"rows":[]}})"},
      {"unknown members skipped",
       R"({"t":{"x":{"a":[1,-2.5e+3,0,0.0e-0,1E9,true,false,null,"s\n\u00e9",{}],"b":[[],{"":{}}]},)"
       R"("columns":[{"note":[[]],"name":"a","col_type":"","length":"","attribute":"","z":null}],"rows":[],"y":0}})",
       R"({"t":{"columns":[{"name":"a","col_type":"","length":"","attribute":""}],"rows":[]}})"},
      {"repeated table name: the later wins",
       R"({"t":{"columns":[],"rows":[{"a":"1"}]},"u":[[],[]],"t":{"columns":[],"rows":[]}})",
       R"({"t":{"columns":[],"rows":[]},"u":{"columns":[],"rows":[]}})"},
      {"repeated row key: the later wins", R"({"t":{"columns":[],"rows":[{"a":"1","b":"","a":"2"}]}})",
       R"({"t":{"columns":[],"rows":[{"a":"2","b":""}]}})"},
      {"repeated row key out of order: the later wins",
       R"({"t":{"columns":[],"rows":[{"c":"1","b":"2","c":"3","a":"4","c":"5","b":"6"}]}})",
       R"({"t":{"columns":[],"rows":[{"a":"4","b":"6","c":"5"}]}})"},
      {"row keys need not name columns",
       R"({"t":{"columns":[["a","","",""]],"rows":[{"zz":"1"},{}]}})",
       R"({"t":{"columns":[{"name":"a","col_type":"","length":"","attribute":""}],"rows":[{"zz":"1"},{}]}})"},
      {"escapes", R"({"\u0074\/":{"\u0063olumns":[],"rows":[{"k":"\ud83d\ude00 \u00E9\"\\\b\f\n\r\t\u0000"}]}})",
       "{\"t/\":{\"columns\":[],\"rows\":[{\"k\":\"\xf0\x9f\x98\x80 \xc3\xa9\\\"\\\\\\b\\f\\n\\r\\t\\u0000\"}]}}"},
      {"white space between all tokens", " { \"t\" : { \"columns\" : [ ] ,\n \"rows\" : [ { } , { \"a\" : \"b\" } ] } } ",
       R"({"t":{"columns":[],"rows":[{},{"a":"b"}]}})"},
      {"unescaped non-ASCII and U+007F", "{\"\xc3\xa9\x7f\":{\"columns\":[],\"rows\":[]}}",
       "{\"\xc3\xa9\x7f\":{\"columns\":[],\"rows\":[]}}"},
      {"nesting at the limit in a skipped member",
       "{\"t\":{\"x\":" + nested(126) + ",\"columns\":[],\"rows\":[]}}", empty_t},
  };
  // Each accepted input is read, written again and compared with the compact form.
  for (const Accepted& c : cases) {
    const Result<Workspace> ws = workspace_from_json(c.input);
    ASSERT_TRUE(ws.ok()) << c.name << ": " << ws.error();
    EXPECT_EQ(workspace_to_json(ws.value()), c.written) << c.name;
  }
}

// Many keys in one row object, in any order and with repeats: each key keeps
// its later value. A reader that put each cell into place one at a time
// would take minutes over the large descending case.
TEST(WorkspaceJsonRead, RowKeysInAnyOrderKeepTheirLaterValue) {
  // The orders are lists of key numbers from 0 upward, in the order the keys appear in the row
  // object.
  const auto ascending = [](int keys) {
    std::vector<int> order(static_cast<std::size_t>(keys));
    std::iota(order.begin(), order.end(), 0);
    return order;
  };
  const auto descending = [&](int keys) {
    std::vector<int> order = ascending(keys);
    std::reverse(order.begin(), order.end());
    return order;
  };
  const auto shuffled = [&](int keys) {
    std::vector<int> order = ascending(keys);
    // The fixed seed keeps the shuffle the same on every run.
    std::shuffle(order.begin(), order.end(), std::mt19937(20240601));
    return order;
  };
  const struct {
    const char* name;
    std::vector<int> order;
  } cases[] = {
      {"ascending", ascending(20000)},
      {"descending", descending(20000)},
      {"random", shuffled(20000)},
      {"many descending", descending(200000)},
  };
  for (const auto& c : cases) {
    // Key k is "k" and seven digits; every tenth cell is followed by a
    // repeat of the key five cells back, with a new value.
    std::string json = R"({"t":{"columns":[],"rows":[{)";
    // Indexed by key number and overwritten by each later add, so it ends holding the last value
    // given for every key.
    std::vector<std::string> expected(c.order.size());  // the value of key k
    char cell[64];
    // The comma is left out only right after the opening brace. For example, at i = 9 key order[9]
    // gets "v9", then key order[4] gets "again9". expected[order[4]] ends as "again9", overwriting
    // its earlier "v4".
    const auto add = [&](int key, const char* word, std::size_t i) {
      const int n = std::snprintf(cell, sizeof cell, "%s\"k%07d\":\"%s%zu\"", json.back() == '{' ? "" : ",", key,
                                  word, i);
      json.append(cell, static_cast<std::size_t>(n));
      expected[static_cast<std::size_t>(key)] = word + std::to_string(i);
    };
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      add(c.order[i], "v", i);
      // The repeat only starts at i = 9, so i - 5 is at least 4 and always a valid index.
      if (i % 10 == 9) add(c.order[i - 5], "again", i);
    }
    json += "}]}}";

    const Result<Workspace> ws = workspace_from_json(json);
    ASSERT_TRUE(ws.ok()) << c.name << ": " << ws.error();
    const Row& row = ws->at("t").rows.at(0);
    // Repeats must not add cells: the row holds exactly one cell per distinct key.
    ASSERT_EQ(row.size(), expected.size()) << c.name;
    std::size_t wrong = 0;
    int k = 0;
    // The loop relies on the row listing its keys in ascending order. Zero-padded seven-digit keys
    // sort as their numbers, so the k-th entry must be key k.
    for (const auto& [key, value] : row) {
      std::snprintf(cell, sizeof cell, "k%07d", k);
      // Counting mismatches instead of asserting on each keeps a failure to one message even with
      // 200000 cells.
      wrong += key != cell || value != expected[static_cast<std::size_t>(k)];
      ++k;
    }
    EXPECT_EQ(wrong, 0u) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Reading: refusals, each with its text and position.

struct Refused {
  std::string input;
  std::string error;
};

// Each error names what was found and what was expected, as phrased by the reader. The column is
// the count of bytes read on the current line. For example, in {"t" 5 the unexpected 5 is the
// sixth byte, so it reports column 6.
TEST(WorkspaceJsonRead, RefusedTexts) {
  // Numbers are typed by their form. -0, exponents and integers past 64 bits count as floating
  // point, so 18446744073709551616 shows rounded as a float. 1e-400 underflows to 0.0, while 1e400
  // is refused as out of range.
  const Refused cases[] = {
      // Empty text and the end of the text.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"t")", "EOF while parsing an object at line 1 column 4"},
      {R"({"t":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"t":[)", "EOF while parsing a list at line 1 column 6"},
      {R"({"t":"abc)", "EOF while parsing a string at line 1 column 9"},
      {R"({"t":"\)", "EOF while parsing a string at line 1 column 7"},
      {R"({"t":"\u12)", "EOF while parsing a string at line 1 column 10"},
      {R"({"t":{"x":[)", "EOF while parsing a list at line 1 column 11"},
      // After the value.
      {"{}x", "trailing characters at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{}\n\n x", "trailing characters at line 3 column 2"},
      // The workspace.
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"null", "invalid type: null, expected a map at line 1 column 4"},
      {"\"w\"", "invalid type: string \"w\", expected a map at line 1 column 3"},
      // Tables.
      {R"({"t":5})", "invalid type: integer `5`, expected struct TdbTable at line 1 column 6"},
      {R"({"t":"a\"b"})", "invalid type: string \"a\\\"b\", expected struct TdbTable at line 1 column 11"},
      {"{\n\"t\":\n 5}", "invalid type: integer `5`, expected struct TdbTable at line 3 column 2"},
      {R"({"t":-0})", "invalid type: floating point `-0.0`, expected struct TdbTable at line 1 column 7"},
      {R"({"t":1e2})", "invalid type: floating point `100.0`, expected struct TdbTable at line 1 column 8"},
      {R"({"t":1e-400})", "invalid type: floating point `0.0`, expected struct TdbTable at line 1 column 11"},
      {R"({"t":1e400})", "number out of range at line 1 column 10"},
      {R"({"t":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected struct TdbTable at line 1 column 25"},
      // Found strings escape what the writer escapes, and nothing beyond.
      {R"({"t":"a\u0085\u007f\u0001"})",
       "invalid type: string \"a\xC2\x85\x7F\\u{1}\", expected struct TdbTable at line 1 column 26"},
      {R"({"t":{}})", "missing field `columns` at line 1 column 7"},
      {R"({"t":{"rows":[]}})", "missing field `columns` at line 1 column 16"},
      {R"({"t":{"columns":[]}})", "missing field `rows` at line 1 column 19"},
      {R"({"t":{"rows":[],"rows":[]}})", "duplicate field `rows` at line 1 column 22"},
      {R"({"t":{"columns":[],"columns" :[]}})", "duplicate field `columns` at line 1 column 29"},
      {R"({"t":[]})", "invalid length 0, expected struct TdbTable with 2 elements at line 1 column 7"},
      {R"({"t":[[]]})", "invalid length 1, expected struct TdbTable with 2 elements at line 1 column 9"},
      {R"({"t":[[],[],[]]})", "trailing characters at line 1 column 13"},
      {R"({"t":[[],[],]})", "trailing comma at line 1 column 13"},
      {R"({"t":{"columns":5,"rows":[]}})", "invalid type: integer `5`, expected a sequence at line 1 column 17"},
      {R"({"t":{"columns":[],"rows":{}}})", "invalid type: map, expected a sequence at line 1 column 26"},
      // Columns.
      {R"({"t":{"columns":[5],"rows":[]}})", "invalid type: integer `5`, expected struct TdbColumn at line 1 column 18"},
      {R"({"t":{"columns":[{}],"rows":[]}})", "missing field `name` at line 1 column 19"},
      {R"({"t":{"columns":[{"name":"a"}],"rows":[]}})", "missing field `col_type` at line 1 column 29"},
      {R"({"t":{"columns":[{"name":"a","col_type":"","length":""}],"rows":[]}})",
       "missing field `attribute` at line 1 column 55"},
      {R"({"t":{"columns":[{"name":"a","name":"a"}],"rows":[]}})", "duplicate field `name` at line 1 column 35"},
      {R"({"t":{"columns":[["a","b","c"]],"rows":[]}})",
       "invalid length 3, expected struct TdbColumn with 4 elements at line 1 column 30"},
      {R"({"t":{"columns":[["a","b","c","d","e"]],"rows":[]}})", "trailing characters at line 1 column 35"},
      {R"({"t":{"columns":[{"name":1.5}],"rows":[]}})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 28"},
      {R"({"t":{"columns":[["a",null,"",""]],"rows":[]}})", "invalid type: null, expected a string at line 1 column 26"},
      // Rows.
      {R"({"t":{"columns":[],"rows":[5]}})", "invalid type: integer `5`, expected a map at line 1 column 28"},
      {R"({"t":{"columns":[],"rows":[{"a":-5}]}})", "invalid type: integer `-5`, expected a string at line 1 column 34"},
      {R"({"t":{"columns":[],"rows":[{"a":null}]}})", "invalid type: null, expected a string at line 1 column 36"},
      {R"({"t":{"columns":[],"rows":[{"a":false}]}})",
       "invalid type: boolean `false`, expected a string at line 1 column 37"},
      {R"({"t":{"columns":[],"rows":[{"a":["x"]}]}})", "invalid type: sequence, expected a string at line 1 column 32"},
      {R"({"t":{"columns":[],"rows":[{"a":{}}]}})", "invalid type: map, expected a string at line 1 column 32"},
      // Punctuation.
      {R"({"t" 5)", "expected `:` at line 1 column 6"},
      {R"({"t":{"columns":[],"rows":[]} "u")", "expected `,` or `}` at line 1 column 31"},
      {R"({"t":{"columns":[] "rows":[]}})", "expected `,` or `}` at line 1 column 20"},
      {R"({"t":{"columns":[],"rows":[{"a":"1"} {}]}})", "expected `,` or `]` at line 1 column 38"},
      {R"({5:1})", "key must be a string at line 1 column 2"},
      {R"({"t":{"columns":[],"rows":[]},})", "trailing comma at line 1 column 31"},
      {R"({"t":{"columns":[],"rows":[{"a":"1",}]}})", "trailing comma at line 1 column 37"},
      {R"({"t":{"columns":[],"rows":[{"a":"1"},]}})", "trailing comma at line 1 column 38"},
      // Strings.
      {R"({"t":{"columns":[],"rows":[{"a":"\q"}]}})", "invalid escape at line 1 column 35"},
      {R"({"t":{"columns":[],"rows":[{"a":"\u12G4"}]}})", "invalid escape at line 1 column 39"},
      {R"({"t":{"columns":[],"rows":[{"a":"\ud800"}]}})", "lone leading surrogate in hex escape at line 1 column 40"},
      {R"({"t":{"columns":[],"rows":[{"a":"\ud800\u0041"}]}})",
       "lone leading surrogate in hex escape at line 1 column 45"},
      {R"({"t":{"columns":[],"rows":[{"a":"\udc00"}]}})", "lone trailing surrogate in hex escape at line 1 column 39"},
      {"{\"t\":{\"columns\":[],\"rows\":[{\"a\":\"x\ty\"}]}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 35"},
      {"{\"t\n\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"t\xff\":1}", "invalid UTF-8 in a string at line 1 column 4"},
      {"{\"\xc0\x80\":1}", "invalid UTF-8 in a string at line 1 column 3"},
      {"{\"\xed\xa0\x80\":1}", "invalid UTF-8 in a string at line 1 column 3"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},  // a byte-order mark is no white space
      // Skipped members are checked as strictly as the rest.
      {R"({"t":{"x":01,"columns":[],"rows":[]}})", "invalid number at line 1 column 12"},
      {R"({"t":{"x":1.,"columns":[],"rows":[]}})", "invalid number at line 1 column 13"},
      {R"({"t":{"x":-,"columns":[],"rows":[]}})", "invalid number at line 1 column 12"},
      {R"({"t":{"x":1e+}})", "invalid number at line 1 column 14"},
      {R"({"t":{"x":.5}})", "expected value at line 1 column 11"},
      {R"({"t":{"x":+1}})", "expected value at line 1 column 11"},
      {R"({"t":{"x":tru}})", "expected ident at line 1 column 14"},
      {R"({"t":{"x":[1,]}})", "trailing comma at line 1 column 14"},
      {R"({"t":{"x":[1 2]}})", "expected `,` or `]` at line 1 column 14"},
      {R"({"t":{"x":{"a" 1}}})", "expected `:` at line 1 column 16"},
      {R"({"t":{"x":{1:2}}})", "key must be a string at line 1 column 12"},
      {R"({"t":{"x":{"a":1,}}})", "trailing comma at line 1 column 18"},
      {R"({"t":{"x":"\ud800"}})", "lone leading surrogate in hex escape at line 1 column 18"},
      {"{\"t\":{\"x\":\"\x01\"}}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      // Nesting is bounded, so deep input cannot exhaust the stack.
      {"{\"t\":{\"x\":" + nested(127) + ",\"columns\":[],\"rows\":[]}}", "recursion limit exceeded at line 1 column 137"},
      {"{\"t\":{\"x\":" + std::string(1000000, '[') , "recursion limit exceeded at line 1 column 137"},
  };
  // Both deep inputs stop at column 137: the ten bytes of {"t":{"x": plus 127 brackets. The
  // million-bracket text is refused as soon as the depth is exceeded, and substr keeps it out of
  // the failure message.
  for (const Refused& c : cases) {
    const Result<Workspace> ws = workspace_from_json(c.input);
    // The input is shown cut to 200 bytes, since one case is a million brackets long.
    ASSERT_FALSE(ws.ok()) << c.input.substr(0, 200);
    EXPECT_EQ(ws.error(), c.error) << c.input.substr(0, 200);
  }
}

}  // namespace
}  // namespace tavin
