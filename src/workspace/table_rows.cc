#include "workspace/table_rows.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <new>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "base/large_buffer.h"

namespace tavin {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

void put_u64(std::string& out, std::uint64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out.append(b, 8);
}

// Arena bytes not worth a compaction below this, whatever their share.
constexpr std::uint64_t kCompactFloor = 1u << 20;

// The first eight bytes of `key`, zeros past its end, as a number that
// orders as the bytes do: keys whose numbers differ compare alike.
std::uint64_t order_prefix(std::string_view key) {
  unsigned char bytes[8] = {};
  if (!key.empty()) std::memcpy(bytes, key.data(), std::min<std::size_t>(key.size(), 8));
  std::uint64_t n = 0;
  for (const unsigned char b : bytes) n = n << 8 | b;
  return n;
}

}  // namespace

TableRows::TableRows(std::initializer_list<Row> rows) {
  rows_.reserve(rows.size());
  for (const Row& row : rows) push_back(row);
}

TableRows::TableRows(const std::vector<Row>& rows) {
  rows_.reserve(rows.size());
  for (const Row& row : rows) push_back(row);
}

TableRows& TableRows::operator=(std::initializer_list<Row> rows) {
  clear();
  for (const Row& row : rows) push_back(row);
  return *this;
}

Row TableRows::row(std::size_t index) const {
  std::vector<Row::Cell> cells;
  cells.reserve(rows_[index].positions + rows_[index].long_cells);
  visit(index, [&](std::string_view key, std::string_view text) { cells.emplace_back(key, text); });
  // Visited in key order, each key once: already the row's own form.
  return Row::from_cells(std::move(cells));
}

const Row TableRows::at(std::size_t index) const {
  if (index >= size()) throw std::out_of_range("TableRows::at");
  return row(index);
}

std::vector<Row> TableRows::to_rows() const {
  std::vector<Row> rows;
  rows.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) rows.push_back(row(i));
  return rows;
}

std::optional<std::string_view> TableRows::find_at(std::size_t index, Position p) const {
  const RowRecord& r = rows_[index];
  if (p >= r.positions) return std::nullopt;
  const std::uint32_t end = end_word(r, p);
  if (end & kMissing) return std::nullopt;
  const std::uint32_t begin = p == 0 ? 0 : end_word(r, p - 1) & ~kMissing;
  return std::string_view(bytes_.data() + texts_begin(r) + begin, end - begin);
}

std::optional<std::string_view> TableRows::find(std::size_t index, std::string_view key) const {
  const Position p = position_of(key);
  if (p != kNoPosition) {
    if (std::optional<std::string_view> text = find_at(index, p)) return text;
  }
  return find_long(index, key);
}

std::optional<std::string_view> TableRows::find_long(std::size_t index, std::string_view key) const {
  const RowRecord& r = rows_[index];
  const char* cell = bytes_.data() + long_begin(r);
  for (std::uint32_t i = 0; i < r.long_cells; ++i) {
    const std::uint64_t key_size = read_u64(cell), text_size = read_u64(cell + 8);
    if (std::string_view(cell + 16, key_size) == key) return std::string_view(cell + 16 + key_size, text_size);
    cell += 16 + key_size + text_size;
  }
  return std::nullopt;
}

TableRows::Position TableRows::position_of(std::string_view key) const {
  if (index_.empty()) return kNoPosition;
  const std::size_t mask = index_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(key) & mask;; i = (i + 1) & mask) {
    const Position p = index_[i];
    if (p == kNoPosition || keys_[p] == key) return p;
  }
}

void TableRows::place_in_index(Position p) {
  const std::size_t mask = index_.size() - 1;
  std::size_t i = std::hash<std::string_view>{}(keys_[p]) & mask;
  while (index_[i] != kNoPosition) i = (i + 1) & mask;
  index_[i] = p;
}

void TableRows::rebuild_index() {
  index_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * keys_.size())), kNoPosition);
  for (Position p = 0; p < keys_.size(); ++p) place_in_index(p);
}

TableRows::Position TableRows::add_key(std::string_view key) {
  if (const Position p = position_of(key); p != kNoPosition) return p;
  const Position p = static_cast<Position>(keys_.size());
  // Each step either succeeds or changes nothing that counts (a rank past
  // the keys is never read), so that running out of memory here leaves the
  // rows as they were.
  rank_.resize(keys_.size() + 1);
  keys_.emplace_back(key);
  const std::string& added = keys_[p];
  std::vector<Position>::iterator at;
  try {
    at = order_.insert(std::upper_bound(order_.begin(), order_.end(), added,
                                        [&](const std::string& k, Position q) { return k < keys_[q]; }),
                       p);
  } catch (...) {
    keys_.pop_back();
    throw;
  }
  // Only the keys after the new one move up a place: a key that sorts last
  // renumbers nothing else.
  const auto renumber = [&] {
    for (auto i = at; i != order_.end(); ++i) rank_[*i] = static_cast<Position>(i - order_.begin());
  };
  renumber();
  if (2 * keys_.size() > index_.size()) {
    try {
      // A failed rebuild leaves the index as it was: the key goes again.
      rebuild_index();
    } catch (...) {
      at = order_.erase(at);
      keys_.pop_back();
      renumber();
      throw;
    }
  } else {
    place_in_index(p);
  }
  return p;
}

std::vector<TableRows::Position> TableRows::add_keys(std::span<const std::string_view> keys) {
  std::vector<Position> positions(keys.size(), kNoPosition);
  // The places in key order, equal keys in the order given; the first of
  // each run of equal keys stands for the run. Each entry carries its key's
  // first bytes, so that most comparisons need not reach the key's text.
  struct Place {
    std::uint64_t prefix;
    std::string_view key;
    std::size_t place;
  };
  std::vector<Place> by_key(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) by_key[i] = {order_prefix(keys[i]), keys[i], i};
  std::sort(by_key.begin(), by_key.end(), [](const Place& a, const Place& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (const int c = a.key.compare(b.key); c != 0) return c < 0;
    return a.place < b.place;
  });
  std::vector<std::size_t> first_of(keys.size());
  std::vector<std::size_t> fresh;  // the first place of each key without a position, in key order
  for (std::size_t i = 0; i < by_key.size();) {
    const Place& first = by_key[i];
    const Position known = position_of(first.key);
    if (known == kNoPosition) fresh.push_back(first.place);
    for (; i < by_key.size() && by_key[i].prefix == first.prefix && by_key[i].key == first.key; ++i) {
      first_of[by_key[i].place] = first.place;
      positions[by_key[i].place] = known;
    }
  }
  if (fresh.empty()) return positions;

  // New positions in the order the keys came, as add_key one by one gives.
  keys_.reserve(keys_.size() + fresh.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (positions[i] != kNoPosition) continue;
    if (first_of[i] == i) {
      positions[i] = static_cast<Position>(keys_.size());
      keys_.emplace_back(keys[i]);
    } else {
      positions[i] = positions[first_of[i]];  // the first came before
    }
  }
  const std::size_t known_keys = order_.size();
  order_.reserve(keys_.size());
  for (const std::size_t first : fresh) order_.push_back(positions[first]);
  std::inplace_merge(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(known_keys), order_.end(),
                     [&](Position a, Position b) { return keys_[a] < keys_[b]; });
  rank_.resize(keys_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) rank_[order_[i]] = static_cast<Position>(i);
  if (2 * keys_.size() > index_.size()) {
    rebuild_index();
  } else {
    for (const std::size_t first : fresh) place_in_index(positions[first]);
  }
  return positions;
}

void TableRows::sort_order() {
  order_.resize(keys_.size());
  std::iota(order_.begin(), order_.end(), Position{0});
  std::sort(order_.begin(), order_.end(), [&](Position a, Position b) { return keys_[a] < keys_[b]; });
  rank_.resize(keys_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) rank_[order_[i]] = static_cast<Position>(i);
  rebuild_index();
}

std::uint64_t TableRows::record_size(const RowRecord& r) const {
  const char* const start = bytes_.data() + r.offset;
  const char* cell = bytes_.data() + long_begin(r);
  for (std::uint32_t i = 0; i < r.long_cells; ++i) cell += 16 + read_u64(cell) + read_u64(cell + 8);
  return static_cast<std::uint64_t>(cell - start);
}

TableRows::RowRecord TableRows::append_record(const Row& row) {
  // Which cells go to key positions, and where their texts end.
  std::vector<std::pair<Position, const Row::Cell*>> placed;
  std::vector<const Row::Cell*> long_cells;
  std::uint64_t short_bytes = 0;
  for (const Row::Cell& cell : row) {
    const Position p = position_of(cell.first);
    if (p == kNoPosition) {
      long_cells.push_back(&cell);
    } else {
      placed.emplace_back(p, &cell);
      short_bytes += cell.second.size();
    }
  }
  if (!placed.empty() &&
      !short_form_fits(std::max_element(placed.begin(), placed.end())->first + 1, placed.size(), short_bytes)) {
    // Too large or too sparse for the short form: all of the row goes long.
    placed.clear();
    long_cells.clear();
    for (const Row::Cell& cell : row) long_cells.push_back(&cell);
  }
  std::sort(placed.begin(), placed.end());
  std::uint64_t size = 4 * std::uint64_t{placed.empty() ? 0 : placed.back().first + 1};
  for (const Row::Cell& cell : row) size += 16 + cell.first.size() + cell.second.size();
  reserve_more(bytes_, size);
  RowRecord r;
  r.offset = bytes_.size();
  r.positions = placed.empty() ? 0 : placed.back().first + 1;
  r.long_cells = static_cast<std::uint32_t>(long_cells.size());
  std::uint32_t end = 0;
  auto next = placed.begin();
  for (Position p = 0; p < r.positions; ++p) {
    if (next != placed.end() && next->first == p) {
      end += static_cast<std::uint32_t>(next->second->second.size());
      put_u32(bytes_, end);
      ++next;
    } else {
      put_u32(bytes_, end | kMissing);
    }
  }
  for (const auto& [p, cell] : placed) bytes_.append(cell->second);
  // The row's own cells are in key order already.
  for (const Row::Cell* cell : long_cells) {
    put_u64(bytes_, cell->first.size());
    put_u64(bytes_, cell->second.size());
    bytes_.append(cell->first);
    bytes_.append(cell->second);
  }
  return r;
}

void TableRows::reserve_record_bytes(std::size_t bytes) { reserve_large(bytes_, bytes_.size() + bytes); }

void TableRows::push_back(const Row& row) {
  const RowRecord r = append_record(row);
  try {
    rows_.push_back(r);
  } catch (...) {
    // No row without its record, and no record without its row.
    bytes_.resize(r.offset);
    throw;
  }
}

void TableRows::insert(std::size_t index, const Row& row) {
  const RowRecord r = append_record(row);
  try {
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(index), r);
  } catch (...) {
    bytes_.resize(r.offset);
    throw;
  }
}

TableRows::RowRecord TableRows::replace_record(std::size_t index, const Row& row) {
  // Fails, if at all, before anything changed.
  const RowRecord r = append_record(row);
  const RowRecord before = rows_[index];
  drop_record(before);
  rows_[index] = r;
  return before;
}

void TableRows::restore_record(std::size_t index, const RowRecord& before) {
  // The record made for the change goes; at the arena's end its bytes are
  // given back at once.
  const RowRecord made = rows_[index];
  const std::uint64_t made_size = record_size(made);
  if (made.offset + made_size == bytes_.size()) {
    bytes_.resize(made.offset);
  } else {
    dead_bytes_ += made_size;
  }
  dead_bytes_ -= record_size(before);
  rows_[index] = before;
}

void TableRows::replace(std::size_t index, const Row& row) {
  replace_record(index, row);
  compact_if_worthwhile();
}

void TableRows::erase(std::size_t index) {
  drop_record(rows_[index]);
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
  compact_if_worthwhile();
}

TableRows::RowChange TableRows::replace_undoable(std::size_t index, const Row& row) {
  return RowChange{index, replace_record(index, row), false};
}

TableRows::RowChange TableRows::erase_undoable(std::size_t index) {
  const RowRecord before = rows_[index];
  drop_record(before);
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
  return RowChange{index, before, true};
}

void TableRows::undo(const RowChange& change) {
  if (!change.erased) {
    restore_record(change.index, change.before);
    return;
  }
  // The erase left room for the record in the list: nothing is allocated.
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(change.index), change.before);
  dead_bytes_ -= record_size(change.before);
}

void TableRows::truncate(std::size_t count) {
  if (count >= rows_.size()) return;
  // Rows appended last have their records at the arena's end: give those
  // bytes back at once.
  std::uint64_t cut_from = bytes_.size();
  bool at_end = true;
  for (std::size_t i = rows_.size(); i-- > count;) {
    const RowRecord& r = rows_[i];
    if (r.offset + record_size(r) != cut_from) {
      at_end = false;
      break;
    }
    cut_from = r.offset;
  }
  if (at_end) {
    bytes_.resize(cut_from);
  } else {
    for (std::size_t i = count; i < rows_.size(); ++i) drop_record(rows_[i]);
  }
  rows_.resize(count);
  if (rows_.empty()) {
    bytes_.clear();
    dead_bytes_ = 0;
  }
  compact_if_worthwhile();
}

void TableRows::resize(std::size_t count) {
  if (count <= rows_.size()) return truncate(count);
  rows_.resize(count, RowRecord{bytes_.size(), 0, 0});
}

void TableRows::clear() {
  rows_.clear();
  bytes_.clear();
  dead_bytes_ = 0;
}

void TableRows::set_cell(std::size_t index, std::string_view key, std::string_view text) {
  Row changed = row(index);
  changed.set(std::string(key), std::string(text));
  replace(index, changed);
}

void TableRows::compact_if_worthwhile() {
  if (dead_bytes_ < kCompactFloor || dead_bytes_ < (bytes_.size() - dead_bytes_)) return;
  std::string kept;
  try {
    reserve_large(kept, bytes_.size() - dead_bytes_);
  } catch (const std::bad_alloc&) {
    // Compacting only gives memory back: without the room for the copy the
    // dead bytes wait for a later change, and an undo never fails here.
    return;
  }
  for (RowRecord& r : rows_) {
    const std::uint64_t n = record_size(r);
    const std::uint64_t offset = kept.size();
    kept.append(bytes_, r.offset, n);
    r.offset = offset;
  }
  bytes_ = std::move(kept);
  dead_bytes_ = 0;
}

void TableRows::rename_key(std::string_view from, std::string_view to, RenameUndo& undo) {
  undo = RenameUndo{};
  if (from == to) return;
  const auto moved = [&](const Row& before) {
    Row after = before;
    std::optional<std::string> text = after.take(from);
    after.set(std::string(to), std::move(*text));
    return after;
  };
  // Rows are changed only once the room for their undo is made; a failure
  // after that takes back what was done.
  const auto change_row = [&](std::size_t i, const Row& before) {
    const RowRecord record = replace_record(i, moved(before));
    undo.rows.emplace_back(i, record);
  };
  const Position p_from = position_of(from);
  if (p_from != kNoPosition && position_of(to) == kNoPosition) {
    // Renaming the key position moves every short cell at once; only rows
    // with long cells can hold the key elsewhere, so only they are read.
    std::vector<std::pair<std::size_t, Row>> with_long;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].long_cells) {
        Row before = row(i);
        if (before.contains(from)) with_long.emplace_back(i, std::move(before));
      }
    }
    undo.rows.reserve(with_long.size());
    std::string renamed(to);
    keys_[p_from].swap(renamed);
    undo.key = std::move(renamed);
    undo.position = p_from;
    undo.renamed_position = true;
    sort_order();
    try {
      for (const auto& [i, before] : with_long) change_row(i, before);
    } catch (...) {
      undo_rename_key(from, to, undo);
      throw;
    }
    return;
  }
  std::size_t count = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) count += find(i, from).has_value();
  undo.rows.reserve(count);
  try {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (find(i, from)) change_row(i, row(i));
    }
  } catch (...) {
    undo_rename_key(from, to, undo);
    throw;
  }
}

void TableRows::undo_rename_key(std::string_view, std::string_view, RenameUndo& undo) {
  // Latest first, so that records at the arena's end give their bytes back.
  for (auto it = undo.rows.rbegin(); it != undo.rows.rend(); ++it) restore_record(it->first, it->second);
  if (undo.renamed_position) {
    keys_[undo.position].swap(undo.key);
    // The keys are as many as before: the order is sorted in place.
    sort_order();
  }
  undo = RenameUndo{};
}

bool TableRows::operator==(const TableRows& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    if (row(i) != other.row(i)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Building rows.

TableRows::Position TableRows::Builder::position_for(std::string_view key) {
  const std::size_t place = current_.size();
  // Where the last key stands in key order is looked up only once a next
  // key comes: a row of one cell in a wide table need not reach it.
  if (after_ != kNoPosition) {
    next_in_order_ = rows_.rank_[after_] + 1;
    after_ = kNoPosition;
  }
  Position p = kNoPosition;
  if (place < previous_.size() && previous_[place] != kNoPosition && rows_.keys_[previous_[place]] == key) {
    p = previous_[place];
    after_ = p;
  } else if (next_in_order_ < rows_.order_.size() && rows_.keys_[rows_.order_[next_in_order_]] == key) {
    // The key after the last one in key order, as the writer puts a row.
    p = rows_.order_[next_in_order_++];
  } else {
    p = rows_.position_of(key);
    after_ = p;
  }
  current_.push_back(p);
  return p;
}

void TableRows::Builder::add_at(Position p, std::string_view text) {
  if (p >= at_.size()) at_.resize(rows_.keys_.size());
  Span& span = at_[p];
  if (!span.order) set_.push_back(p);
  span.begin = bytes_.size();
  span.size = text.size();
  span.order = ++cells_;
  bytes_.append(text);
}

void TableRows::Builder::add_long(std::string_view key, std::string_view text) {
  LongCell cell;
  cell.key_begin = bytes_.size();
  cell.key_size = key.size();
  bytes_.append(key);
  cell.text_begin = bytes_.size();
  cell.text_size = text.size();
  bytes_.append(text);
  cell.order = ++cells_;
  long_.push_back(cell);
}

void TableRows::Builder::finish() {
  std::string& out = rows_.bytes_;
  const auto key_of = [&](const LongCell& c) { return std::string_view(bytes_.data() + c.key_begin, c.key_size); };
  RowRecord r;
  r.offset = out.size();
  std::uint64_t short_bytes = 0;
  Position positions = 0;
  std::uint64_t short_cells = 0;
  for (const Position p : set_) {
    short_bytes += at_[p].size;
    ++short_cells;
    positions = std::max(positions, p + 1);
  }
  if (positions && !short_form_fits(positions, short_cells, short_bytes)) {
    // Too large or too sparse for the short form: every cell goes long.
    for (const Position p : set_) {
      Span& s = at_[p];
      const std::string& key = rows_.keys_[p];
      LongCell cell{bytes_.size(), key.size(), s.begin, s.size, s.order};
      bytes_.append(key);
      long_.push_back(cell);
      s.order = 0;
    }
    set_.clear();
    positions = 0;
  }
  if (!long_.empty()) {
    // Key order; of equal keys the one that came last stays.
    std::sort(long_.begin(), long_.end(), [&](const LongCell& a, const LongCell& b) {
      const int c = key_of(a).compare(key_of(b));
      return c != 0 ? c < 0 : a.order < b.order;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < long_.size(); ++i) {
      if (i + 1 < long_.size() && key_of(long_[i]) == key_of(long_[i + 1])) continue;
      long_[kept++] = long_[i];
    }
    long_.resize(kept);
  }
  r.positions = positions;
  r.long_cells = static_cast<std::uint32_t>(long_.size());
  reserve_more(out, 4 * std::uint64_t{positions} + bytes_.size() + 16 * long_.size());
  std::uint32_t end = 0;
  for (Position p = 0; p < positions; ++p) {
    if (at_[p].order) {
      end += static_cast<std::uint32_t>(at_[p].size);
      put_u32(out, end);
    } else {
      put_u32(out, end | kMissing);
    }
  }
  for (Position p = 0; p < positions; ++p) {
    if (at_[p].order) out.append(bytes_, at_[p].begin, at_[p].size);
  }
  for (const LongCell& c : long_) {
    put_u64(out, c.key_size);
    put_u64(out, c.text_size);
    out.append(bytes_, c.key_begin, c.key_size);
    out.append(bytes_, c.text_begin, c.text_size);
  }
  rows_.rows_.push_back(r);
  for (const Position p : set_) at_[p].order = 0;
  set_.clear();
  long_.clear();
  bytes_.clear();
  cells_ = 0;
  std::swap(previous_, current_);
  current_.clear();
  next_in_order_ = 0;
  after_ = kNoPosition;
}

}  // namespace tavin
