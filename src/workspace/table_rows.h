// The rows of one table, stored by key position: the table's keys (its
// column names) are held once, and each row is one record in a byte arena
// beside the other rows: a 32-bit end offset per key position, then the
// cell texts back to back. A cell under a key that has no position (and
// every cell of a row too large for 31-bit offsets, or holding few of many
// positions) is kept in the record's long form, as its key and text with
// 64-bit lengths, sorted by key. So a row of short
// texts costs its bytes and four bytes a cell, where a map of strings per
// row costs about eighty.
//
// Seen from outside, a row is still a map from key to text (a `Row`): a
// missing cell is not an empty one, a key appears at most once in a row,
// and the cells of a row are visited in key byte order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workspace/row.h"

namespace tavin {

class TableRows {
  // One row's place in the arena (declared first: the undo records below
  // keep rows as they were by their records).
  struct RowRecord {
    std::uint64_t offset = 0;
    std::uint32_t positions = 0;  // key positions held in the record
    std::uint32_t long_cells = 0;
  };

 public:
  // A key position, or kNoPosition.
  using Position = std::uint32_t;
  static constexpr Position kNoPosition = 0xFFFFFFFFu;

  TableRows() = default;
  TableRows(std::initializer_list<Row> rows);
  TableRows(const std::vector<Row>& rows);  // NOLINT: a list of rows is what it holds
  TableRows& operator=(std::initializer_list<Row> rows);

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  void reserve(std::size_t rows) { rows_.reserve(rows); }
  // Room for `bytes` more of records, so that a large fill grows the arena
  // once rather than by doublings that each copy it.
  void reserve_record_bytes(std::size_t bytes);
  // What records of `cells` cells at key positions holding `text` bytes
  // take, at most.
  static std::size_t record_bytes(std::size_t cells, std::size_t text) { return 4 * cells + text; }
  std::size_t capacity() const { return rows_.capacity(); }

  // The row as a map of its own.
  Row row(std::size_t index) const;
  // Copies, const so that a change made to one cannot look like a change
  // to the table: set_cell or replace change a row.
  const Row operator[](std::size_t index) const { return row(index); }
  const Row at(std::size_t index) const;
  const Row front() const { return row(0); }
  const Row back() const { return row(size() - 1); }
  std::vector<Row> to_rows() const;

  // The text of one cell, or nothing when the row has no cell of that key.
  std::optional<std::string_view> find(std::size_t index, std::string_view key) const;
  // The same for a key position, without looking the key up.
  std::optional<std::string_view> find_at(std::size_t index, Position position) const;

  // Visits every row's cell under `key`, as each(row index, text), in row
  // order; rows without one are passed over.
  template <typename Each>
  void visit_key(std::string_view key, Each&& each) const {
    const Position p = position_of(key);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      std::optional<std::string_view> text = p == kNoPosition ? std::nullopt : find_at(i, p);
      if (!text && rows_[i].long_cells) text = find_long(i, key);
      if (text) each(i, *text);
    }
  }

  // Visits the cells of a row in key byte order: on_position(position,
  // text) for a cell at a key position, on_long(key, text) for the others.
  template <typename OnPosition, typename OnLong>
  void visit(std::size_t index, OnPosition&& on_position, OnLong&& on_long) const;
  // Visits the cells of a row as (key, text) in key byte order.
  template <typename OnCell>
  void visit(std::size_t index, OnCell&& on_cell) const {
    visit(
        index, [&](Position p, std::string_view text) { on_cell(std::string_view(keys_[p]), text); }, on_cell);
  }

  void push_back(const Row& row);
  void pop_back() { truncate(size() - 1); }
  void insert(std::size_t index, const Row& row);
  void replace(std::size_t index, const Row& row);
  void erase(std::size_t index);
  // Keeps the first `count` rows.
  void truncate(std::size_t count);
  // Grows with empty rows, or cuts.
  void resize(std::size_t count);
  void clear();
  // Sets one cell of a row (inserting or replacing it).
  void set_cell(std::size_t index, std::string_view key, std::string_view text);

  // A row replaced or removed so that undo() can put it back without
  // allocating, as a command must when memory has run out: the row's record
  // stays in the arena, and the arena is not compacted until settle(). No
  // other change may come between the change and its undo.
  struct RowChange {
    std::size_t index = 0;
    RowRecord before;
    bool erased = false;
  };
  RowChange replace_undoable(std::size_t index, const Row& row);
  RowChange erase_undoable(std::size_t index);
  void undo(const RowChange& change);
  // Compacts the arena when enough of it is dead; the undoable changes
  // leave that to this call.
  void settle() { compact_if_worthwhile(); }

  // Gives `key` a position unless it has one. Rows stored before keep their
  // cells where they are; nothing moves.
  Position add_key(std::string_view key);
  // add_key for each of `keys` in turn, with one sort for all of them
  // rather than a sorted insert each; answers their positions in the order
  // given. The keys must not be views into this table's own keys.
  std::vector<Position> add_keys(std::span<const std::string_view> keys);
  Position position_of(std::string_view key) const;
  const std::vector<std::string>& keys() const { return keys_; }

  // Moves every row's cell under `from` to the key `to`, replacing the row's
  // cell under `to`; rows without a cell under `from` keep theirs. What was
  // changed is kept in `undo` so that undo_rename_key can put it back, which
  // allocates nothing; as with a RowChange, the arena waits for settle().
  // A rename that throws has undone itself.
  struct RenameUndo {
    bool renamed_position = false;
    Position position = kNoPosition;
    std::string key;  // the position's name before
    std::vector<std::pair<std::size_t, RowRecord>> rows;  // the records before
  };
  void rename_key(std::string_view from, std::string_view to, RenameUndo& undo);
  void undo_rename_key(std::string_view from, std::string_view to, RenameUndo& undo);

  // Builds one row from its cells, in any order, and appends it. Of cells
  // with equal keys the last one stays. Made for readers that append many
  // rows: a cell's key is found from where the same place in the row before
  // had it, and the builder's buffers are reused from row to row.
  class Builder {
   public:
    explicit Builder(TableRows& rows) : rows_(rows) {}
    // The position for the next cell's key, or kNoPosition for a key that
    // has none; call it before the text is read, as the text may take the
    // place of the key.
    Position position_for(std::string_view key);
    void add_at(Position position, std::string_view text);
    void add_long(std::string_view key, std::string_view text);
    void add(std::string_view key, std::string_view text) {
      const Position p = position_for(key);
      if (p == kNoPosition) {
        add_long(key, text);
      } else {
        add_at(p, text);
      }
    }
    // Appends the row built so far and starts the next one.
    void finish();

   private:
    struct Span {
      std::uint64_t begin = 0;
      std::uint64_t size = 0;
      std::uint64_t order = 0;  // 0: not set in this row; else the order it came in
    };
    struct LongCell {
      std::uint64_t key_begin, key_size, text_begin, text_size, order;
    };
    TableRows& rows_;
    std::string bytes_;
    std::vector<Span> at_;
    std::vector<Position> set_;  // the positions this row set, so finish walks no others
    std::vector<LongCell> long_;
    std::vector<Position> previous_;  // the previous row's positions, in the order they came
    std::vector<Position> current_;
    std::size_t next_in_order_ = 0;  // the place in key order after this row's last key
    Position after_ = kNoPosition;   // the last key, when next_in_order_ is still to follow it
    std::uint64_t cells_ = 0;
  };

  // Equal rows in equal order; how they are laid out does not count.
  bool operator==(const TableRows& other) const;

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Row;
    const_iterator(const TableRows* rows, std::size_t index) : rows_(rows), index_(index) {}
    const Row operator*() const { return rows_->row(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    const TableRows* rows_;
    std::size_t index_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  static constexpr std::uint32_t kMissing = 0x80000000u;
  static constexpr std::uint64_t kMaxShortBytes = 0x7FFFFFFFu;
  // A row whose cells sit at few of many key positions would spend four
  // bytes on each position it does not hold: past this, it goes long.
  static bool short_form_fits(std::uint64_t positions, std::uint64_t cells, std::uint64_t bytes) {
    return bytes <= kMaxShortBytes && positions <= 2 * cells + 16;
  }

  std::uint32_t end_word(const RowRecord& r, std::uint32_t p) const {
    std::uint32_t w;
    std::memcpy(&w, bytes_.data() + r.offset + 4 * std::uint64_t{p}, 4);
    return w;
  }
  std::uint64_t texts_begin(const RowRecord& r) const { return r.offset + 4 * std::uint64_t{r.positions}; }
  std::uint64_t long_begin(const RowRecord& r) const {
    return texts_begin(r) + (r.positions ? end_word(r, r.positions - 1) & ~kMissing : 0);
  }
  static std::uint64_t read_u64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  std::optional<std::string_view> find_long(std::size_t index, std::string_view key) const;
  std::uint64_t record_size(const RowRecord& r) const;
  RowRecord append_record(const Row& row);
  void drop_record(const RowRecord& r) { dead_bytes_ += record_size(r); }
  // Replaces a row's record without compacting; answers the record before.
  RowRecord replace_record(std::size_t index, const Row& row);
  // Puts back a record that replace_record took out.
  void restore_record(std::size_t index, const RowRecord& before);
  void compact_if_worthwhile();
  // After a key changed: its order and index made anew.
  void sort_order();
  void rebuild_index();
  void place_in_index(Position p);

  std::vector<std::string> keys_;
  std::vector<Position> order_;  // positions in key byte order
  std::vector<Position> rank_;   // position to its place in order_
  // The positions by their key's hash, open addressed (kNoPosition where
  // free, a power of two at least twice the keys): a key is found in the
  // same time however many keys the table has.
  std::vector<Position> index_;
  std::vector<RowRecord> rows_;
  std::string bytes_;
  std::uint64_t dead_bytes_ = 0;
};

template <typename OnPosition, typename OnLong>
void TableRows::visit(std::size_t index, OnPosition&& on_position, OnLong&& on_long) const {
  const RowRecord& r = rows_[index];
  const char* const texts = bytes_.data() + texts_begin(r);
  const auto at = [&](Position p, auto&& then) {
    if (p >= r.positions) return;
    const std::uint32_t end = end_word(r, p);
    if (end & kMissing) return;
    const std::uint32_t begin = p == 0 ? 0 : end_word(r, p - 1) & ~kMissing;
    then(p, std::string_view(texts + begin, end - begin));
  };
  // The key positions to walk, in key order: the table's own order when
  // the row spans most of it, else the row's few positions, sorted.
  std::span<const Position> in_order = order_;
  std::vector<Position> own;
  if (r.positions < order_.size() / 4) {
    own.reserve(r.positions);
    for (Position p = 0; p < r.positions; ++p) {
      if (!(end_word(r, p) & kMissing)) own.push_back(p);
    }
    std::sort(own.begin(), own.end(), [&](Position a, Position b) { return rank_[a] < rank_[b]; });
    in_order = own;
  }
  if (r.long_cells == 0) {
    for (const Position p : in_order) at(p, on_position);
    return;
  }
  // Both lists are in key order: merge them.
  const char* cell = bytes_.data() + long_begin(r);
  std::uint32_t left = r.long_cells;
  std::string_view long_key, long_text;
  const auto next_long = [&] {
    const std::uint64_t key_size = read_u64(cell), text_size = read_u64(cell + 8);
    long_key = std::string_view(cell + 16, key_size);
    long_text = std::string_view(cell + 16 + key_size, text_size);
    cell += 16 + key_size + text_size;
  };
  next_long();
  for (const Position p : in_order) {
    while (left && long_key < keys_[p]) {
      on_long(long_key, long_text);
      if (--left) next_long();
    }
    at(p, on_position);
  }
  while (left) {
    on_long(long_key, long_text);
    if (--left) next_long();
  }
}

}  // namespace tavin
