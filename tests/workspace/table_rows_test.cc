#include "workspace/table_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tavin {
namespace {

// Rows as (key, text) in the order the store visits them.
std::vector<Row::Cell> visited(const TableRows& rows, std::size_t i) {
  std::vector<Row::Cell> cells;
  rows.visit(i, [&](std::string_view key, std::string_view text) { cells.emplace_back(key, text); });
  return cells;
}

TEST(TableRows, KeepsMissingEmptyAndForeignCellsApartInKeyOrder) {
  TableRows rows;
  rows.add_key("name");
  rows.add_key("id");
  rows.push_back(Row{{"id", ""}, {"zz", "foreign"}, {"a", "first"}});  // no "name"
  rows.push_back(Row{});
  rows.push_back(Row{{"name", std::string("n\0ul", 4)}, {"id", "7"}});

  EXPECT_EQ(rows.find(0, "id"), std::optional<std::string_view>(""));
  EXPECT_EQ(rows.find(0, "name"), std::nullopt);
  EXPECT_EQ(rows.find(0, "zz"), std::optional<std::string_view>("foreign"));
  EXPECT_EQ(rows.find(1, "id"), std::nullopt);
  EXPECT_EQ(visited(rows, 0), (std::vector<Row::Cell>{{"a", "first"}, {"id", ""}, {"zz", "foreign"}}));
  EXPECT_TRUE(visited(rows, 1).empty());
  EXPECT_EQ(visited(rows, 2), (std::vector<Row::Cell>{{"id", "7"}, {"name", std::string("n\0ul", 4)}}));
}

TEST(TableRows, BuilderKeepsTheLaterTextOfARepeatedKey) {
  TableRows rows;
  rows.add_key("b");
  TableRows::Builder build(rows);
  for (const auto& [key, text] :
       std::vector<Row::Cell>{{"c", "1"}, {"b", "2"}, {"c", "3"}, {"a", "4"}, {"b", "6"}, {"c", "5"}}) {
    build.add(key, text);
  }
  build.finish();
  build.add("b", "next row");
  build.finish();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.row(0), (Row{{"a", "4"}, {"b", "6"}, {"c", "5"}}));
  EXPECT_EQ(rows.row(1), (Row{{"b", "next row"}}));
}

// Keys given all at once take the positions, and the key order, that adding
// them one by one gives: repeats in the batch, keys the table already has,
// and new keys sorting before, between and after those. Rows stored before
// read back unchanged, and rows built after put every cell under its key,
// visited in key order, a wide row's cells not leaking into the next row.
TEST(TableRows, AddingKeysAtOnceMatchesAddingThemOneByOne) {
  std::mt19937 rng(77);
  std::vector<std::string> pool = {"", "a", "m", "zz", "\xc3\xa9", std::string("n\0ul", 4)};
  for (int i = 0; i < 600; ++i) pool.push_back("k" + std::to_string(rng() % 100000));
  const auto pick = [&](std::size_t n) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back(pool[rng() % pool.size()]);
    return keys;
  };
  struct Case {
    const char* name;
    std::vector<std::string> known;  // added one by one before the rows
    std::vector<std::string> batch;
  };
  const Case cases[] = {
      {"empty table, repeats", {}, pick(900)},
      {"known keys among new ones", {"m", "k5", "", "zz"}, pick(900)},
      {"only known keys", {"a", "m", "zz"}, {"zz", "a", "zz", "m"}},
      {"new keys before, between and after", {"b", "d"}, {"e", "a", "c", "d", "a", "0"}},
      {"nothing", {"a"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableRows one, batch;
    std::vector<Row> stored;
    for (TableRows* rows : {&one, &batch}) {
      for (const std::string& key : c.known) rows->add_key(key);
    }
    stored.push_back(Row{{"a", "before"}, {"m", "mid"}, {"zz", "last"}, {"k5", "k"}});
    stored.push_back(Row{});
    for (TableRows* rows : {&one, &batch}) {
      for (const Row& row : stored) rows->push_back(row);
    }

    std::vector<TableRows::Position> one_by_one;
    for (const std::string& key : c.batch) one_by_one.push_back(one.add_key(key));
    const std::vector<std::string_view> views(c.batch.begin(), c.batch.end());
    EXPECT_EQ(batch.add_keys(views), one_by_one);
    ASSERT_EQ(batch.keys(), one.keys());
    for (const std::string& key : pool) EXPECT_EQ(batch.position_of(key), one.position_of(key)) << key;
    EXPECT_EQ(one.to_rows(), stored);

    // A row under every key in shuffled order, a row of few cells far apart
    // (the long form), then a row of one cell and a row of none.
    std::vector<std::string> keys = batch.keys();
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<Row> built;
    TableRows::Builder build(batch);
    Row full;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      build.add(keys[k], "t" + std::to_string(k));
      full.set(keys[k], "t" + std::to_string(k));
    }
    build.finish();
    built.push_back(full);
    Row sparse;
    for (std::size_t k = 0; k < keys.size(); k += 97) {
      build.add(keys[k], "s");
      sparse.set(keys[k], "s");
    }
    build.add("not a key", "x");
    sparse.set("not a key", "x");
    build.finish();
    built.push_back(sparse);
    if (!keys.empty()) {
      build.add(keys.back(), "one");
      build.finish();
      built.push_back(Row{{keys.back(), "one"}});
    }
    build.finish();
    built.push_back(Row{});

    std::vector<Row> expected = stored;
    expected.insert(expected.end(), built.begin(), built.end());
    ASSERT_EQ(batch.to_rows(), expected);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Row& row = expected[i];
      EXPECT_EQ(visited(batch, i), std::vector<Row::Cell>(row.begin(), row.end())) << "row " << i;
    }
  }
}

// A row's keys, chosen so that renames meet positioned keys, foreign keys
// and keys given a position after rows already hold them.
const char* const kKeys[] = {"id", "name", "note", "x", "", "\xc3\xa9", "zz"};

// Many keys, of which a row holds a few: the table's positions far
// outnumber a row's cells.
std::vector<std::string> wide_keys() {
  std::vector<std::string> keys(std::begin(kKeys), std::end(kKeys));
  for (int i = 0; i < 300; ++i) keys.push_back("c" + std::to_string(i));
  return keys;
}

Row random_row(std::mt19937& rng, const std::vector<std::string>& keys) {
  Row row;
  const int cells = static_cast<int>(rng() % 6);
  for (int c = 0; c < cells; ++c) {
    const std::string key = keys[rng() % keys.size()];
    std::string text(rng() % 3 == 0 ? 0 : rng() % 40, static_cast<char>('a' + rng() % 26));
    row.set(key, std::move(text));
  }
  return row;
}

void rename_in(std::vector<Row>& rows, const std::string& from, const std::string& to) {
  if (from == to) return;
  for (Row& row : rows) {
    if (std::optional<std::string> text = row.take(from)) row.set(to, std::move(*text));
  }
}

// Every change a command makes, side by side with a plain list of rows:
// over a few keys, and over many keys of which rows hold few.
TEST(TableRows, ChangesMatchAPlainListOfRows) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "many keys" : "few keys");
    const std::vector<std::string> keys =
        wide ? wide_keys() : std::vector<std::string>(std::begin(kKeys), std::end(kKeys));
    std::mt19937 rng(20261215);
    TableRows rows;
    std::vector<Row> expected;
    rows.add_key("id");
    rows.add_key("name");
    if (wide) {
      for (std::size_t k = 0; k < keys.size(); k += 2) rows.add_key(keys[k]);
    }
    for (int step = 0; step < 8000; ++step) {
      const unsigned op = rng() % 12;
      if (op < 3 || expected.empty()) {
        Row row = random_row(rng, keys);
        rows.push_back(row);
        expected.push_back(row);
      } else if (op == 3) {
        const std::size_t i = rng() % (expected.size() + 1);
        Row row = random_row(rng, keys);
        rows.insert(i, row);
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(i), row);
      } else if (op == 4) {
        const std::size_t i = rng() % expected.size();
        rows.erase(i);
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (op == 5) {
        const std::size_t i = rng() % expected.size();
        Row row = random_row(rng, keys);
        // Large texts now and then, so that the arena is compacted.
        if (rng() % 8 == 0) row.set("note", std::string(32768, 'q'));
        rows.replace(i, row);
        expected[i] = row;
      } else if (op == 6) {
        const std::size_t keep = expected.size() - rng() % std::min<std::size_t>(expected.size(), 4);
        rows.truncate(keep);
        expected.resize(keep);
      } else if (op == 7) {
        const std::size_t i = rng() % expected.size();
        const std::string key = keys[rng() % keys.size()];
        rows.set_cell(i, key, "set");
        expected[i].set(key, "set");
      } else if (op == 8) {
        rows.add_key(keys[rng() % keys.size()]);
      } else if (op == 9 || op == 10) {
        // The commands' changes that can be taken back, taken back or kept.
        const std::size_t i = rng() % expected.size();
        Row row = random_row(rng, keys);
        if (rng() % 8 == 0) row.set("note", std::string(32768, 'u'));
        const TableRows::RowChange change = op == 9 ? rows.replace_undoable(i, row) : rows.erase_undoable(i);
        if (rng() % 2) {
          rows.undo(change);
        } else if (op == 9) {
          expected[i] = row;
        } else {
          expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
        }
        rows.settle();
      } else {
        const std::string from = keys[rng() % keys.size()];
        const std::string to = keys[rng() % keys.size()];
        const std::vector<Row> before = expected;
        TableRows::RenameUndo undo;
        rows.rename_key(from, to, undo);
        rename_in(expected, from, to);
        ASSERT_EQ(rows.to_rows(), expected) << "rename " << from << " to " << to << " at step " << step;
        if (rng() % 2) {
          rows.undo_rename_key(from, to, undo);
          expected = before;
        }
      }
      if (step % 97 == 0) {
        ASSERT_EQ(rows.to_rows(), expected) << "step " << step;
      }
    }
    EXPECT_EQ(rows.to_rows(), expected);
    EXPECT_EQ(rows, TableRows(expected));
    // A key's cells down the whole table, as the AUTO_INCREMENT scan reads them.
    for (const std::string& key : keys) {
      std::vector<std::pair<std::size_t, std::string>> seen, wanted;
      rows.visit_key(key, [&](std::size_t i, std::string_view text) { seen.emplace_back(i, text); });
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (const std::string* text = expected[i].find(key)) wanted.emplace_back(i, *text);
      }
      EXPECT_EQ(seen, wanted) << key;
    }
  }
}

// Renames where the new key is already a position, or the old key has
// none, or rows hold either key in their long form.
TEST(TableRows, RenameAndItsUndoInEveryLayout) {
  struct Case {
    const char* name;
    std::vector<std::string> positions_before;  // given before the rows
    std::vector<std::string> positions_after;   // given after the rows
  };
  const Case cases[] = {
      {"from positioned, to free", {"a"}, {}},
      {"from positioned, to positioned", {"a", "b"}, {}},
      {"from long, to positioned", {"b"}, {}},
      {"both long", {}, {}},
      {"positions given after the rows", {}, {"a", "b"}},
  };
  const std::vector<Row> given = {Row{{"a", "1"}, {"b", "2"}}, Row{{"a", "only a"}}, Row{{"b", "only b"}}, Row{},
                                  Row{{"a", ""}, {"c", "3"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableRows rows;
    for (const std::string& key : c.positions_before) rows.add_key(key);
    for (const Row& row : given) rows.push_back(row);
    for (const std::string& key : c.positions_after) rows.add_key(key);

    TableRows::RenameUndo undo;
    rows.rename_key("a", "b", undo);
    std::vector<Row> expected = given;
    rename_in(expected, "a", "b");
    EXPECT_EQ(rows.to_rows(), expected);
    EXPECT_EQ(rows.find(1, "a"), std::nullopt);
    EXPECT_EQ(rows.find(1, "b"), std::optional<std::string_view>("only a"));
    EXPECT_EQ(rows.find(2, "b"), std::optional<std::string_view>("only b"));

    rows.undo_rename_key("a", "b", undo);
    EXPECT_EQ(rows.to_rows(), given);
    // The store goes on working after the undo.
    rows.push_back(Row{{"a", "after"}});
    EXPECT_EQ(rows.find(given.size(), "a"), std::optional<std::string_view>("after"));
  }
}

}  // namespace
}  // namespace tavin
