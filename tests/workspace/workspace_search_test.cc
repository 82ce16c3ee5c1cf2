#include "workspace/workspace_search.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "workspace/lower_case.h"
#include "workspace/row_id_number.h"

namespace tavin {
namespace {

// The page's rule, straight: a blank search passes every row; else a row
// passes when the lower case of one of its non-empty cells under the
// table's column names holds the lower-cased search text.
SearchResult reference_search(const WorkspaceState& workspace, std::string_view name, std::string_view search,
                              std::size_t limit) {
  SearchResult result;
  const auto found = workspace.tables.find(name);
  if (found == workspace.tables.end()) return result;
  const TdbTable& table = found->second;
  result.row_count = table.rows.size();
  const std::string needle = to_lower_case(search);
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    bool passes = is_blank(search);
    for (const TdbColumn& column : table.columns) {
      const std::optional<std::string_view> cell = table.rows.find(i, column.name);
      if (cell && !cell->empty() && to_lower_case(*cell).find(needle) != std::string::npos) passes = true;
    }
    if (!passes) continue;
    if (result.first.size() < limit) result.first.push_back(static_cast<std::uint32_t>(i));
    ++result.match_count;
  }
  return result;
}

// 1 plus the largest number the rows contribute, by a scan of every row.
std::string reference_next_id(const WorkspaceState& workspace, std::string_view name) {
  const auto found = workspace.tables.find(name);
  if (found == workspace.tables.end()) return "1";
  std::optional<IdNumber> largest;
  for (std::size_t i = 0; i < found->second.rows.size(); ++i) {
    std::optional<IdNumber> n = IdNumber::of_row(found->second.rows.find(i, "id"), found->second.rows.find(i, "ID"));
    if (n && (!largest || *largest < *n)) largest = n;
  }
  return largest ? largest->plus_one() : "1";
}

void expect_same(const SearchResult& got, const SearchResult& want, std::string_view search) {
  EXPECT_EQ(got.row_count, want.row_count) << '"' << search << '"';
  EXPECT_EQ(got.match_count, want.match_count) << '"' << search << '"';
  EXPECT_EQ(got.first, want.first) << '"' << search << '"';
}

// Changes made as the row commands make them: the table changed, a save
// noted, the change described.
struct Changes {
  WorkspaceState& workspace;
  void insert(const std::string& table, const Row& row) {
    workspace.tables[table].rows.push_back(row);
    workspace.changes.note_change();
    workspace.changes.record_insert(table, row);
  }
  void update(const std::string& table, std::size_t index, const Row& row) {
    workspace.tables[table].rows.replace(index, row);
    workspace.changes.note_change();
    workspace.changes.record_update(table, index, row);
  }
  void erase(const std::string& table, std::size_t index) {
    workspace.tables[table].rows.erase(index);
    workspace.changes.note_change();
    workspace.changes.record_delete(table, index);
  }
  void whole(const std::string& table) {
    workspace.changes.note_change();
    workspace.changes.record_table(table);
  }
};

TdbTable table_of(std::vector<std::string> columns, const std::vector<Row>& rows) {
  TdbTable table;
  for (std::string& name : columns) {
    table.columns.push_back({std::move(name), name == "secret" ? "PASSWORD" : "VARCHAR", "", ""});
  }
  add_column_keys(table);
  for (const Row& row : rows) table.rows.push_back(row);
  return table;
}

const std::string kSep = "\x7f";

// Rows whose texts test every part of the rule.
std::vector<Row> tricky_rows() {
  return {
      {{"id", "1"}, {"name", "Alice Smith"}, {"secret", "Hunter2"}},
      {{"id", "2"}, {"name", "BOB"}, {"note", "ab"}},
      {{"id", "3"}, {"name", ""}, {"note", "cd"}},                    // an empty cell
      {{"id", "4"}, {"extra", "needle"}},                             // not under a column name
      {{"id", "5"}, {"name", "a" + kSep + "b"}, {"note", "x"}},        // the separator inside a cell
      {{"id", "6"}, {"name", "a"}, {"note", "b"}},                    // "a", "b" in two cells
      {{"id", "7"}, {"name", "\u0130stanbul"}, {"note", "\u039F\u0394\u039F\u03A3"}},  // İ, a final sigma
      {{"id", "8"}, {"name", "trailing "}, {"note", "  "}},
      {},                                                              // no cells at all
      {{"id", "10"}, {"name", "\u00C9T\u00C9"}, {"secret", "x" + kSep}},
      {{"name", "ALICE"}, {"note", "\xFF" "bad"}},                   // a malformed byte
  };
}

const std::vector<std::string> kTrickySearches = {
    "",     " ",       "\t\u3000", "\uFEFF", "a",       "A",         "ALICE",    "alice ",  "hunter",
    "b",    "ab",      "needle",   kSep,     "a" + kSep, "a" + kSep + "b", kSep + "b", "x" + kSep, "\u0130",
    "i\u0307", "i",     "\u03C2",   "\u03C3", "\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u00E9t\u00E9",
    "\u00C9", "trailing ", "trailing  ", "\xFF", "\xFF" "B", "zzz",     "1",        "d",
};

TEST(WorkspaceSearch, TrickyTextsPassAsThePageRuleSays) {
  WorkspaceState workspace;
  workspace.tables["t"] = table_of({"name", "secret", "note", "name"}, tricky_rows());
  WorkspaceSearch search;
  search.follow(workspace);
  for (const std::string& text : kTrickySearches) {
    for (const std::size_t limit : {std::size_t{0}, std::size_t{2}, std::size_t{50}}) {
      expect_same(search.search("t", text, limit), reference_search(workspace, "t", text, limit), text);
    }
  }
  // What the reference itself must answer, for the cases the rule names.
  const struct {
    std::string search;
    std::vector<std::uint32_t> rows;
  } cases[] = {
      {"needle", {}},                  // cells under other keys are not searched
      {"hunter", {0}},                 // PASSWORD columns are
      {"a" + kSep + "b", {4}},         // the separator matches inside a cell only
      {kSep, {4, 9}},
      {"\u03BF\u03B4\u03BF\u03C2", {6}},
      {"\u03C3", {}},                  // "ΟΔΟΣ" ends in a final sigma
      {"\u03C2", {6}},
      {"\u039F\u03A3", {6}},           // lower-cased as typed, to a final sigma too
      {"trailing ", {7}},
      {"  ", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& c : cases) {
    SearchResult got = search.search("t", c.search, 50);
    EXPECT_EQ(got.first, c.rows) << c.search;
  }
  const SearchResult unknown = search.search("nope", "a", 50);
  EXPECT_EQ(unknown.row_count, 0u);
  EXPECT_EQ(unknown.match_count, 0u);
  EXPECT_TRUE(unknown.first.empty());
}

TEST(WorkspaceSearch, ExtendedAndRepeatedSearchesAnswerAsFreshOnes) {
  WorkspaceState workspace;
  std::vector<Row> rows;
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    std::string name;
    for (int k = 0; k < 6; ++k) name.push_back("abcAB\u00C9"[random() % 5]);
    rows.push_back({{"id", std::to_string(i)}, {"name", name}, {"note", i % 17 ? "xy" : "x" + kSep + "y"}});
  }
  workspace.tables["t"] = table_of({"name", "note"}, rows);
  WorkspaceSearch search(16);
  search.follow(workspace);
  Changes changes{workspace};
  const std::vector<std::string> typed = {"a", "ab", "abc", "abca", "abca" + kSep, "abc", "ab", "b", "bc", "bca", "x", "x" + kSep,
                                          "x" + kSep + "y", "x" + kSep, "aaa", "aaab", "zz", "zzz"};
  for (int round = 0; round < 2; ++round) {
    // Each text asked again with a larger limit, then a smaller one: a
    // kept answer of the first rows only must not answer for more.
    for (const std::size_t limit : {std::size_t{50}, std::size_t{300}, std::size_t{7}}) {
      for (const std::string& text : typed) {
        expect_same(search.search("t", text, limit), reference_search(workspace, "t", text, limit), text);
      }
    }
    // A change between keys: what was kept before no longer counts.
    changes.update("t", 3, {{"name", "abcabc"}, {"note", "x" + kSep + "y"}});
    changes.erase("t", 0);
    workspace.changes.settle();
    search.follow(workspace);
  }
}

// Random row changes through the change log, followed after every few, on
// chunks small enough that rows move between chunks and chunks empty.
TEST(WorkspaceSearch, FollowsRandomChangesAsAFreshScanWould) {
  std::mt19937 random(2024);
  const auto random_text = [&]() -> std::string {
    static const std::vector<std::string> pieces = {"a", "B", "ab", "\u03A3", "\u0130", kSep, " ", "7", "-3", "x"};
    std::string text;
    for (std::size_t n = random() % 4; n > 0; --n) text += pieces[random() % pieces.size()];
    return text;
  };
  const auto random_row = [&] {
    Row row;
    for (const char* key : {"id", "ID", "name", "note", "other"}) {
      if (random() % 3) row.set(key, random() % 5 ? random_text() : std::to_string(random() % 1000));
    }
    if (random() % 10 == 0) row.set("id", "123456789012345678901234567890");
    if (random() % 10 == 0) row.set("ID", std::to_string(9876543210 + random() % 10));  // past 32 bits
    return row;
  };
  WorkspaceState workspace;
  std::vector<Row> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(random_row());
  workspace.tables["t"] = table_of({"id", "name", "note"}, rows);
  workspace.tables["u"] = table_of({"name"}, rows);
  workspace.changes.note_change();
  workspace.changes.settle();
  // Chunks of at most 4 rows or about 40 bytes.
  WorkspaceSearch search(4, 40);
  search.follow(workspace);
  Changes changes{workspace};
  const std::vector<std::string> searches = {"a", "ab", "\u03C3", "\u03C2", "i\u0307", kSep, "a" + kSep, " ", "7", "x"};
  for (int step = 0; step < 400; ++step) {
    const std::string table = random() % 4 ? "t" : "u";
    std::size_t rows_now = workspace.tables[table].rows.size();
    for (std::size_t n = 1 + random() % 3; n > 0; --n) {
      const unsigned what = random() % 20;
      if (what < 8 || rows_now == 0) {
        changes.insert(table, random_row());
        ++rows_now;
      } else if (what < 14) {
        changes.update(table, random() % rows_now, random_row());
      } else if (what < 19) {
        changes.erase(table, random() % rows_now);
        --rows_now;
      } else if (random() % 2) {
        // A table changed as a whole: a column added.
        TdbTable& t = workspace.tables[table];
        t.columns.push_back({random() % 2 ? "other" : "ID", "VARCHAR", "", ""});
        add_column_keys(t);
        changes.whole(table);
      } else {
        // A change no command describes.
        workspace.changes.note_change();
      }
    }
    workspace.changes.settle();
    search.follow(workspace);
    for (const char* name : {"t", "u"}) {
      const std::string& text = searches[random() % searches.size()];
      expect_same(search.search(name, text, 5), reference_search(workspace, name, text, 5), text);
      ASSERT_EQ(search.next_id(name), reference_next_id(workspace, name)) << "step " << step;
    }
    if (::testing::Test::HasFailure()) FAIL() << "step " << step;
  }
  // Tables created and dropped.
  workspace.tables["v"] = table_of({"name"}, {{{"name", "Vee"}}});
  changes.whole("v");
  workspace.tables.erase("u");
  changes.whole("u");
  workspace.changes.settle();
  search.follow(workspace);
  EXPECT_EQ(search.search("v", "vee", 5).first, std::vector<std::uint32_t>{0});
  EXPECT_EQ(search.search("u", "a", 5).row_count, 0u);
}

TEST(WorkspaceSearch, NextIdIsOnePlusTheLargestLeadingInteger) {
  const struct {
    std::vector<Row> rows;
    std::string next;
  } cases[] = {
      {{}, "1"},
      {{{{"id", "abc"}}}, "1"},                                   // no leading integer
      {{{{"id", "7"}}, {{"id", "41"}}, {{"id", "3"}}}, "42"},
      {{{{"id", "  12abc"}}}, "13"},                              // blanks before, text after
      {{{{"id", "\u3000+8"}}}, "9"},
      {{{{"id", "-5"}}, {{"id", "-9"}}}, "-4"},                   // signs count
      {{{{"id", "-5"}}, {}}, "1"},                                // a row without either counts 0
      {{{{"id", "-5"}}, {{"id", ""}}}, "1"},
      {{{{"id", "-5"}}, {{"id", "  "}}}, "-4"},                   // blank is not empty: nothing
      {{{{"ID", "99"}}, {{"id", "5"}}}, "100"},                   // "ID" where "id" is missing
      {{{{"id", "", }, {"ID", "20"}}}, "21"},                      // or empty
      {{{{"id", "3"}, {"ID", "20"}}}, "4"},
      {{{{"id", "0007"}}}, "8"},
      {{{{"id", "- 5"}}, {{"id", "+-5"}}, {{"id", "\uFF15"}}}, "1"},   // no integer in any
      {{{{"id", "999999999999999999"}}}, "1000000000000000000"},
      {{{{"id", "123456789012345678901234567890"}}, {{"id", "5"}}}, "123456789012345678901234567891"},
      {{{{"id", "99999999999999999999"}}}, "100000000000000000000"},
      {{{{"id", "-1000000000000000000000"}}}, "-999999999999999999999"},
      {{{{"id", "-1000000000000000000"}}}, "-999999999999999999"},
      {{{{"id", "-10000000000000000000"}}, {{"id", "-20"}}}, "-19"},
      {{{{"id", "-0"}}, {{"id", "-1"}}}, "1"},
  };
  for (const auto& c : cases) {
    WorkspaceState workspace;
    workspace.tables["t"] = table_of({"name"}, c.rows);
    WorkspaceSearch search;
    search.follow(workspace);
    EXPECT_EQ(search.next_id("t"), c.next) << (c.rows.empty() ? "" : c.rows[0].begin()->second);
  }
  WorkspaceSearch none;
  EXPECT_EQ(none.next_id("t"), "1");
}

TEST(WorkspaceSearch, NextIdFollowsTheLargestRowAway) {
  WorkspaceState workspace;
  workspace.tables["t"] = table_of({"id"}, {{{"id", "5"}}, {{"id", "80"}}, {{"id", "12"}}});
  WorkspaceSearch search(2);
  search.follow(workspace);
  Changes changes{workspace};
  EXPECT_EQ(search.next_id("t"), "81");
  changes.erase("t", 1);
  workspace.changes.settle();
  search.follow(workspace);
  EXPECT_EQ(search.next_id("t"), "13");
  changes.update("t", 1, {{"id", "4"}});
  workspace.changes.settle();
  search.follow(workspace);
  EXPECT_EQ(search.next_id("t"), "6");
  changes.insert("t", {{"id", "99999999999999999999"}});
  workspace.changes.settle();
  search.follow(workspace);
  EXPECT_EQ(search.next_id("t"), "100000000000000000000");
}

}  // namespace
}  // namespace tavin
