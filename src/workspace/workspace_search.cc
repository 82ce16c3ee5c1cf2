#include "workspace/workspace_search.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/text.h"
#include "workspace/lower_case.h"
#include "workspace/row_id_number.h"
#include "workspace/text_find.h"

namespace tavin {
namespace {

// Begins every non-empty cell in a row's search text. It is no letter and
// no case-ignorable character, so lower-casing a cell alone gives what
// lower-casing the joined text would; and a search text without it cannot
// match across two cells, nor across two rows.
constexpr char kSeparator = '\x7f';

// A row's number as a chunk keeps it: the number itself when small, else
// one of these.
constexpr std::int64_t kNoNumber = INT64_MIN;
constexpr std::int64_t kLargeNumber = INT64_MIN + 1;

// Each row's number: four bytes a row while every one fits in them, eight
// once one does not.
class RowNumbers {
 public:
  std::size_t size() const { return wide_ ? wides_.size() : narrows_.size(); }
  void reserve(std::size_t n) { wide_ ? wides_.reserve(n) : narrows_.reserve(n); }
  std::int64_t operator[](std::size_t r) const { return wide_ ? wides_[r] : from_narrow(narrows_[r]); }
  void push_back(std::int64_t n) {
    if (!wide_ && !fits(n)) widen();
    wide_ ? wides_.push_back(n) : narrows_.push_back(to_narrow(n));
  }
  void set(std::size_t r, std::int64_t n) {
    if (!wide_ && !fits(n)) widen();
    if (wide_) {
      wides_[r] = n;
    } else {
      narrows_[r] = to_narrow(n);
    }
  }
  void erase(std::size_t r) {
    if (wide_) {
      wides_.erase(wides_.begin() + static_cast<std::ptrdiff_t>(r));
    } else {
      narrows_.erase(narrows_.begin() + static_cast<std::ptrdiff_t>(r));
    }
  }
  std::int64_t largest() const {
    if (wide_) return wides_.empty() ? kNoNumber : *std::max_element(wides_.begin(), wides_.end());
    return narrows_.empty() ? kNoNumber : from_narrow(*std::max_element(narrows_.begin(), narrows_.end()));
  }
  std::size_t bytes() const { return narrows_.capacity() * 4 + wides_.capacity() * 8; }
  void shrink_to_fit() {
    narrows_.shrink_to_fit();
    wides_.shrink_to_fit();
  }

 private:
  static constexpr std::int32_t kNarrowNone = INT32_MIN;
  static constexpr std::int32_t kNarrowLarge = INT32_MIN + 1;
  static bool fits(std::int64_t n) {
    return n == kNoNumber || n == kLargeNumber || (n > kNarrowLarge && n <= INT32_MAX);
  }
  static std::int32_t to_narrow(std::int64_t n) {
    return n == kNoNumber ? kNarrowNone : n == kLargeNumber ? kNarrowLarge : static_cast<std::int32_t>(n);
  }
  static std::int64_t from_narrow(std::int32_t n) {
    return n == kNarrowNone ? kNoNumber : n == kNarrowLarge ? kLargeNumber : n;
  }
  void widen() {
    wides_.reserve(narrows_.capacity());
    for (const std::int32_t n : narrows_) wides_.push_back(from_narrow(n));
    std::vector<std::int32_t>().swap(narrows_);
    wide_ = true;
  }
  bool wide_ = false;
  std::vector<std::int32_t> narrows_;
  std::vector<std::int64_t> wides_;
};

// Row starts are 32-bit.
constexpr std::size_t kMaxChunkText = 0xFFFFFFFFu;

// Workers: a build shares out its chunks among up to this many threads,
// a search over every row among up to that many.
constexpr std::size_t kBuildThreads = 8;
constexpr std::size_t kSearchThreads = 4;

// Searches remembered per table, so that a search text that extends one of
// them looks only at the rows that passed it.
constexpr std::size_t kKeptSearches = 8;

using Position = TableRows::Position;

std::optional<std::string_view> as_view(const std::string* text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// One row's search text and what the chunk keeps beside it.
struct RowText {
  std::vector<std::uint32_t> cell_lengths;  // of the lower-cased non-empty cells
  bool has_separator = false;               // a cell holds the separator itself
  std::optional<IdNumber> number;
};

// Appends the search text of a row whose k-th column cell is cell(k).
template <typename Cell>
void append_row_text(std::size_t keys, Cell&& cell, std::string& out, RowText& row) {
  row.cell_lengths.clear();
  row.has_separator = false;
  for (std::size_t k = 0; k < keys; ++k) {
    const std::optional<std::string_view> text = cell(k);
    if (!text || text->empty()) continue;
    out.push_back(kSeparator);
    const std::size_t at = out.size();
    append_lower_case(*text, out);
    row.cell_lengths.push_back(static_cast<std::uint32_t>(out.size() - at));
    if (text->find(kSeparator) != std::string_view::npos) row.has_separator = true;
  }
}

// Sorted (local row, value) lists for the few rows that need more than
// the common form: rows move down by one when a row before them goes.
template <typename Value>
struct RowSide {
  std::vector<std::pair<std::uint32_t, Value>> entries;

  const Value* find(std::uint32_t row) const {
    const auto it = lower(row);
    return it != entries.end() && it->first == row ? &it->second : nullptr;
  }
  void set(std::uint32_t row, Value value) {
    const auto it = lower(row);
    if (it != entries.end() && it->first == row) {
      it->second = std::move(value);
    } else {
      entries.emplace(it, row, std::move(value));
    }
  }
  void remove(std::uint32_t row) {
    const auto it = lower(row);
    if (it != entries.end() && it->first == row) entries.erase(it);
  }
  // The row went: the ones after it move down.
  void erase_row(std::uint32_t row) {
    remove(row);
    for (auto it = lower(row); it != entries.end(); ++it) --it->first;
  }
  std::size_t bytes() const {
    std::size_t n = entries.capacity() * sizeof(entries[0]);
    for (const auto& e : entries) n += value_bytes(e.second);
    return n;
  }

 private:
  static std::size_t value_bytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() : 0; }
  static std::size_t value_bytes(const std::vector<std::uint32_t>& v) { return v.capacity() * 4; }
  auto lower(std::uint32_t row) {
    return std::lower_bound(entries.begin(), entries.end(), row,
                            [](const auto& e, std::uint32_t r) { return e.first < r; });
  }
  auto lower(std::uint32_t row) const {
    return std::lower_bound(entries.begin(), entries.end(), row,
                            [](const auto& e, std::uint32_t r) { return e.first < r; });
  }
};

// Up to kChunkRows consecutive rows: their search texts back to back, where
// each row starts, and each row's number for the next id.
struct Chunk {
  std::string text;
  std::vector<std::uint32_t> starts{0};  // rows() + 1
  RowNumbers numbers;
  RowSide<std::string> large_numbers;                       // decimal texts of the large ones
  RowSide<std::vector<std::uint32_t>> separator_rows;       // their cells' lengths
  std::optional<IdNumber> largest;

  std::size_t rows() const { return starts.size() - 1; }
  std::string_view row_text(std::size_t r) const {
    return std::string_view(text).substr(starts[r], starts[r + 1] - starts[r]);
  }

  std::int64_t number_of(std::uint32_t r, const std::optional<IdNumber>& number) {
    if (!number) return kNoNumber;
    if (number->is_small()) return number->small();
    large_numbers.set(r, number->text());
    return kLargeNumber;
  }
  void keep_sides(std::uint32_t r, const RowText& row) {
    if (row.has_separator) separator_rows.set(r, row.cell_lengths);
  }

  // Appends a row whose text is already at the end of `text`.
  void add_row(const RowText& row) {
    const auto r = static_cast<std::uint32_t>(rows());
    starts.push_back(static_cast<std::uint32_t>(text.size()));
    numbers.push_back(number_of(r, row.number));
    keep_sides(r, row);
    if (row.number && (!largest || *largest < *row.number)) largest = row.number;
  }

  std::optional<IdNumber> number_at(std::uint32_t r) const {
    const std::int64_t n = numbers[r];
    if (n == kNoNumber) return std::nullopt;
    if (n == kLargeNumber) return IdNumber::leading_integer(*large_numbers.find(r));
    return IdNumber(n);
  }

  void replace_row(std::uint32_t r, std::string_view row_text, const RowText& row) {
    const std::uint32_t begin = starts[r], old_size = starts[r + 1] - begin;
    text.replace(begin, old_size, row_text);
    const auto grown = static_cast<std::uint32_t>(row_text.size() - old_size);  // modulo 2^32
    for (std::size_t i = r + 1; i < starts.size(); ++i) starts[i] += grown;
    const std::optional<IdNumber> before = number_at(r);
    large_numbers.remove(r);
    separator_rows.remove(r);
    numbers.set(r, number_of(r, row.number));
    keep_sides(r, row);
    // Only the row that held the largest number going down asks every row.
    if (row.number && (!largest || !(*row.number < *largest))) {
      largest = row.number;
    } else if (before && before == largest) {
      find_largest();
    }
  }

  void erase_row(std::uint32_t r) {
    const bool held_largest = largest && number_at(r) == largest;
    const std::uint32_t begin = starts[r], size = starts[r + 1] - begin;
    text.erase(begin, size);
    starts.erase(starts.begin() + r + 1);
    for (std::size_t i = r + 1; i < starts.size(); ++i) starts[i] -= size;
    numbers.erase(r);
    large_numbers.erase_row(r);
    separator_rows.erase_row(r);
    if (held_largest) find_largest();
  }

  // Appends the rows of `next`, the chunk after this one.
  void take_rows_of(Chunk& next) {
    const auto rows_before = static_cast<std::uint32_t>(rows());
    const auto text_before = static_cast<std::uint32_t>(text.size());
    text += next.text;
    starts.reserve(starts.size() + next.rows());
    for (std::size_t r = 1; r < next.starts.size(); ++r) starts.push_back(text_before + next.starts[r]);
    for (std::size_t r = 0; r < next.rows(); ++r) numbers.push_back(next.numbers[r]);
    for (auto& [r, value] : next.large_numbers.entries) large_numbers.entries.emplace_back(rows_before + r, std::move(value));
    for (auto& [r, value] : next.separator_rows.entries) {
      separator_rows.entries.emplace_back(rows_before + r, std::move(value));
    }
    if (next.largest && (!largest || *largest < *next.largest)) largest = std::move(next.largest);
  }

  void find_largest() {
    largest.reset();
    const std::int64_t small = numbers.largest();
    if (small > kLargeNumber) largest = IdNumber(small);
    for (const auto& [row, text] : large_numbers.entries) {
      std::optional<IdNumber> n = IdNumber::leading_integer(text);
      if (!largest || *largest < *n) largest = std::move(n);
    }
  }

  std::size_t bytes() const {
    return sizeof(Chunk) + text.capacity() + starts.capacity() * 4 + numbers.bytes() + large_numbers.bytes() +
           separator_rows.bytes();
  }
};

// Whether a row's cells, lower-cased, hold `needle`; the one separator
// case asks its cells one by one.
bool row_passes(const Chunk& chunk, std::uint32_t r, std::string_view needle, bool needle_has_separator) {
  const std::string_view text = chunk.row_text(r);
  if (!needle_has_separator) return find_text(text, 0, needle) != std::string_view::npos;
  const std::vector<std::uint32_t>* lengths = chunk.separator_rows.find(r);
  if (!lengths) return false;  // no cell holds the separator, so none holds the needle
  std::size_t at = 0;
  for (const std::uint32_t length : *lengths) {
    if (text.substr(at + 1, length).find(needle) != std::string_view::npos) return true;
    at += 1 + length;
  }
  return false;
}

// Appends base + r for every row r of the chunk that passes.
void scan_chunk(const Chunk& chunk, std::uint32_t base, std::string_view needle, bool needle_has_separator,
                std::vector<std::uint32_t>& out) {
  if (needle_has_separator) {
    for (const auto& [r, lengths] : chunk.separator_rows.entries) {
      if (row_passes(chunk, r, needle, true)) out.push_back(base + r);
    }
    return;
  }
  // Each row's text begins with the separator, which the needle does not
  // hold: a match lies inside one row.
  find_rows(chunk.text, chunk.starts, needle, base, out);
}

// The cells of a row stored in a table.
struct StoredCells {
  const TableRows& rows;
  const std::vector<std::string>& keys;
  const std::vector<Position>& positions;
  std::size_t index = 0;

  std::optional<std::string_view> operator()(std::size_t k) const {
    if (positions[k] != TableRows::kNoPosition) {
      if (std::optional<std::string_view> text = rows.find_at(index, positions[k])) return text;
    }
    return rows.find(index, keys[k]);
  }
};

// Runs job(i) for every i below `count` on up to `threads` workers; the
// first exception a job throws is thrown here once all have stopped.
template <typename Job>
void run_jobs(std::size_t count, std::size_t most_threads, Job&& job) {
  const std::size_t threads =
      std::min<std::size_t>({count, std::max(1u, std::thread::hardware_concurrency()), most_threads});
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  const auto work = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_lock);
      if (!failure) failure = std::current_exception();
      next = count;
    }
  };
  std::vector<std::thread> workers;
  try {
    workers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  } catch (...) {
    // Fewer workers than asked: the ones there and this thread do it all.
  }
  work();
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

struct WorkspaceSearch::TableText {
  std::size_t chunk_rows = kChunkRows;
  std::size_t chunk_bytes = kChunkBytes;
  std::vector<std::string> keys;  // the column names, each once
  std::vector<Chunk> chunks;
  std::vector<std::size_t> firsts{0};  // each chunk's first stored position, then the row count
  std::uint64_t version = 0;           // counts the changes

  // A search answered since the last change: every row that passed, or,
  // when many passed, only the first ones and their count (enough to answer
  // the same text again, as a key typed and taken away asks it).
  struct Kept {
    std::string needle;
    std::vector<std::uint32_t> matches;
    std::size_t match_count = 0;
    bool whole = true;  // matches holds every passing row
  };
  std::vector<Kept> kept;  // oldest first
  std::uint64_t kept_version = 0;
  std::string next_id;
  std::optional<std::uint64_t> next_id_version;

  std::size_t rows() const { return firsts.back(); }

  void count_rows() {
    firsts.assign(1, 0);
    for (const Chunk& c : chunks) firsts.push_back(firsts.back() + c.rows());
  }
  std::size_t chunk_of(std::size_t index) const {
    return static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), index) - firsts.begin()) - 1;
  }

  template <typename Cell>
  void insert(Cell&& cell, std::optional<IdNumber> number) {
    if (chunks.empty() || chunks.back().rows() >= chunk_rows || chunks.back().text.size() >= chunk_bytes) {
      chunks.emplace_back();
    }
    Chunk* chunk = &chunks.back();
    std::string text;
    RowText row;
    append_row_text(keys.size(), cell, text, row);
    row.number = std::move(number);
    if (chunk->text.size() + text.size() > kMaxChunkText && chunk->rows() > 0) chunk = &chunks.emplace_back();
    chunk->text += text;
    chunk->add_row(row);
    count_rows();
  }

  // False when the row is not there or its text does not fit.
  template <typename Cell>
  bool update(std::size_t index, Cell&& cell, std::optional<IdNumber> number) {
    if (index >= rows()) return false;
    Chunk& chunk = chunks[chunk_of(index)];
    const auto r = static_cast<std::uint32_t>(index - firsts[chunk_of(index)]);
    std::string text;
    RowText row;
    append_row_text(keys.size(), cell, text, row);
    row.number = std::move(number);
    if (chunk.text.size() - chunk.row_text(r).size() + text.size() > kMaxChunkText) return false;
    chunk.replace_row(r, text, row);
    return true;
  }

  bool small(const Chunk& chunk) const { return chunk.rows() <= chunk_rows / 4 && chunk.text.size() <= chunk_bytes / 4; }
  bool fits(const Chunk& a, const Chunk& b) const {
    return a.rows() + b.rows() <= chunk_rows && a.text.size() + b.text.size() <= chunk_bytes;
  }

  bool erase(std::size_t index) {
    if (index >= rows()) return false;
    const std::size_t c = chunk_of(index);
    chunks[c].erase_row(static_cast<std::uint32_t>(index - firsts[c]));
    if (chunks[c].rows() == 0) {
      chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(c));
    } else if (c + 1 < chunks.size() && small(chunks[c]) && fits(chunks[c], chunks[c + 1])) {
      // Rows taken out one by one leave no trail of tiny chunks.
      chunks[c].take_rows_of(chunks[c + 1]);
      chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(c) + 1);
    } else if (c > 0 && small(chunks[c]) && fits(chunks[c - 1], chunks[c])) {
      chunks[c - 1].take_rows_of(chunks[c]);
      chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(c));
    }
    count_rows();
    return true;
  }
};

namespace {

using TableText = WorkspaceSearch::TableText;

// The column names of a table, each once, in column order.
std::vector<std::string> column_keys(const TdbTable& table) {
  std::vector<std::string> keys;
  std::set<std::string_view> seen;
  for (const TdbColumn& column : table.columns) {
    if (seen.insert(column.name).second) keys.push_back(column.name);
  }
  return keys;
}

// Builds the chunks of rows [begin, end) of `table`: one, unless their
// text does not fit one.
std::vector<Chunk> build_chunks(const TdbTable& table, const std::vector<std::string>& keys,
                                const std::vector<Position>& positions, std::size_t begin, std::size_t end,
                                std::size_t chunk_bytes) {
  std::vector<Chunk> built;
  Chunk chunk;
  chunk.starts.reserve(end - begin + 1);
  chunk.numbers.reserve(end - begin);
  std::string text;
  RowText row;
  StoredCells cells{table.rows, keys, positions};
  const Position id = table.rows.position_of("id"), upper_id = table.rows.position_of("ID");
  const auto cell_at = [&](std::size_t i, Position p, std::string_view key) -> std::optional<std::string_view> {
    if (p != TableRows::kNoPosition) {
      if (std::optional<std::string_view> t = table.rows.find_at(i, p)) return t;
    }
    return table.rows.find(i, key);
  };
  const auto close = [&](std::size_t size) {
    chunk.text.assign(text, 0, size);
    chunk.starts.shrink_to_fit();
    chunk.numbers.shrink_to_fit();
    chunk.find_largest();
    built.push_back(std::move(chunk));
    chunk = Chunk();
    text.erase(0, size);
  };
  for (std::size_t i = begin; i < end; ++i) {
    const std::size_t before = text.size();
    cells.index = i;
    append_row_text(keys.size(), cells, text, row);
    row.number = IdNumber::of_row(cell_at(i, id, "id"), cell_at(i, upper_id, "ID"));
    if (text.size() > kMaxChunkText && chunk.rows() > 0) close(before);
    // A row whose text alone passes the bound keeps what fits; no cell in
    // memory comes near it.
    if (text.size() > kMaxChunkText) text.resize(kMaxChunkText);
    // The chunk's text stays in `text` until the chunk closes.
    chunk.starts.push_back(static_cast<std::uint32_t>(text.size()));
    const auto r = static_cast<std::uint32_t>(chunk.rows() - 1);
    chunk.numbers.push_back(chunk.number_of(r, row.number));
    chunk.keep_sides(r, row);
    if (text.size() >= chunk_bytes && i + 1 < end) close(text.size());
  }
  if (chunk.rows() > 0 || built.empty()) close(text.size());
  if (built.size() == 1 && built[0].rows() == 0) built.clear();
  return built;
}

}  // namespace

WorkspaceSearch::WorkspaceSearch(std::size_t chunk_rows, std::size_t chunk_bytes)
    : chunk_rows_(std::max<std::size_t>(chunk_rows, 1)), chunk_bytes_(std::max<std::size_t>(chunk_bytes, 1)) {}
WorkspaceSearch::~WorkspaceSearch() = default;
WorkspaceSearch::WorkspaceSearch(WorkspaceSearch&&) noexcept = default;
WorkspaceSearch& WorkspaceSearch::operator=(WorkspaceSearch&&) noexcept = default;

void WorkspaceSearch::follow(const WorkspaceState& workspace) {
  const ChangeLog& log = workspace.changes;
  if (held_ && *held_ == log.generation()) return;
  try {
    std::set<std::string, std::less<>> rebuild;
    const std::optional<ChangeLog::Since> since = held_ ? log.since(*held_) : std::nullopt;
    if (!since) {
      tables_.clear();
    } else {
      for (auto it = since->begin; it != since->end; ++it) {
        if (it->kind == ChangeLog::Kind::kTable) rebuild.insert(it->table);
      }
      for (auto it = since->begin; it != since->end; ++it) {
        if (it->kind == ChangeLog::Kind::kTable || rebuild.contains(it->table)) continue;
        const auto found = tables_.find(it->table);
        if (found == tables_.end()) continue;  // built below
        TableText& text = *found->second;
        const auto cell = [&](std::size_t k) { return as_view(it->row.find(text.keys[k])); };
        const auto number = [&] { return IdNumber::of_row(as_view(it->row.find("id")), as_view(it->row.find("ID"))); };
        bool done = false;
        switch (it->kind) {
          case ChangeLog::Kind::kInsert:
            text.insert(cell, number());
            done = true;
            break;
          case ChangeLog::Kind::kUpdate: done = text.update(it->index, cell, number()); break;
          case ChangeLog::Kind::kDelete: done = text.erase(it->index); break;
          case ChangeLog::Kind::kTable: break;
        }
        ++text.version;
        if (!done) rebuild.insert(it->table);
      }
    }
    // Tables gone, changed as a whole, or out of step are built anew.
    for (auto it = tables_.begin(); it != tables_.end();) {
      const auto table = workspace.tables.find(it->first);
      const bool keep = table != workspace.tables.end() && !rebuild.contains(it->first) &&
                        it->second->rows() == table->second.rows.size() &&
                        it->second->keys == column_keys(table->second);
      it = keep ? std::next(it) : tables_.erase(it);
    }
    struct Job {
      const TdbTable* table;
      TableText* text;
      std::size_t begin, end;
      std::vector<Position>* positions;
    };
    std::vector<Job> jobs;
    std::vector<std::pair<std::string, std::unique_ptr<TableText>>> made;
    for (const auto& [name, table] : workspace.tables) {
      if (tables_.contains(name)) continue;
      auto text = std::make_unique<TableText>();
      text->keys = column_keys(table);
      text->chunk_rows = chunk_rows_;
      text->chunk_bytes = chunk_bytes_;
      made.emplace_back(name, std::move(text));
    }
    std::vector<std::vector<Position>> positions(made.size());
    for (std::size_t t = 0; t < made.size(); ++t) {
      const TdbTable& table = workspace.tables.find(made[t].first)->second;
      for (const std::string& key : made[t].second->keys) positions[t].push_back(table.rows.position_of(key));
      for (std::size_t b = 0; b < table.rows.size(); b += chunk_rows_) {
        jobs.push_back({&table, made[t].second.get(), b, std::min(table.rows.size(), b + chunk_rows_), &positions[t]});
      }
    }
    std::vector<std::vector<Chunk>> built(jobs.size());
    run_jobs(jobs.size(), kBuildThreads, [&](std::size_t j) {
      const Job& job = jobs[j];
      built[j] = build_chunks(*job.table, job.text->keys, *job.positions, job.begin, job.end, chunk_bytes_);
    });
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      for (Chunk& chunk : built[j]) jobs[j].text->chunks.push_back(std::move(chunk));
      std::vector<Chunk>().swap(built[j]);
    }
    for (auto& [name, text] : made) {
      text->count_rows();
      tables_.emplace(std::move(name), std::move(text));
    }
    held_ = log.generation();
  } catch (...) {
    // Half followed: the next follow starts from nothing.
    tables_.clear();
    held_.reset();
    throw;
  }
}

SearchResult WorkspaceSearch::search(std::string_view table, std::string_view search, std::size_t limit) {
  SearchResult result;
  const auto found = tables_.find(table);
  if (found == tables_.end()) return result;
  TableText& text = *found->second;
  const std::size_t rows = text.rows();
  result.row_count = rows;
  if (is_blank(search)) {
    result.match_count = rows;
    for (std::size_t r = 0; r < rows && r < limit; ++r) result.first.push_back(static_cast<std::uint32_t>(r));
    return result;
  }
  const std::string needle = to_lower_case(search);
  const bool has_separator = needle.find(kSeparator) != std::string::npos;
  if (text.kept_version != text.version) {
    text.kept.clear();
    text.kept_version = text.version;
  }
  const TableText::Kept* exact = nullptr;
  const TableText::Kept* extended = nullptr;
  for (const TableText::Kept& kept : text.kept) {
    if (kept.needle == needle && (kept.whole || kept.matches.size() >= std::min(limit, kept.match_count))) {
      exact = &kept;
    }
    if (kept.whole && needle.find(kept.needle) != std::string::npos &&
        (!extended || kept.needle.size() > extended->needle.size())) {
      extended = &kept;
    }
  }
  if (exact && !exact->whole) {
    result.match_count = exact->match_count;
    const std::size_t shown = std::min(limit, exact->matches.size());
    result.first.assign(exact->matches.begin(), exact->matches.begin() + static_cast<std::ptrdiff_t>(shown));
    return result;
  }
  // The passing rows, in pieces in stored order.
  std::vector<std::vector<std::uint32_t>> passed;
  if (exact) {
    passed.push_back(exact->matches);
  } else if (extended && extended->matches.size() <= rows / 8) {
    std::vector<std::uint32_t>& matches = passed.emplace_back();
    std::size_t c = 0;
    for (const std::uint32_t position : extended->matches) {
      while (text.firsts[c + 1] <= position) ++c;
      const auto r = static_cast<std::uint32_t>(position - text.firsts[c]);
      if (row_passes(text.chunks[c], r, needle, has_separator)) matches.push_back(position);
    }
  } else {
    // Every row looked at, the chunks shared out among workers.
    passed.resize(text.chunks.size());
    run_jobs(text.chunks.size(), kSearchThreads, [&](std::size_t c) {
      scan_chunk(text.chunks[c], static_cast<std::uint32_t>(text.firsts[c]), needle, has_separator, passed[c]);
    });
  }
  for (const std::vector<std::uint32_t>& piece : passed) {
    result.match_count += piece.size();
    for (std::size_t i = 0; i < piece.size() && result.first.size() < limit; ++i) result.first.push_back(piece[i]);
  }
  // Kept when few rows passed: those are all a longer search text needs
  // to look at.
  // Many passing rows: only the ones answered now, for the same text asked
  // again.
  if (!exact) {
    TableText::Kept kept{needle, {}, result.match_count, result.match_count <= rows / 8};
    if (kept.whole) {
      kept.matches.reserve(result.match_count);
      for (const std::vector<std::uint32_t>& piece : passed) {
        kept.matches.insert(kept.matches.end(), piece.begin(), piece.end());
      }
    } else {
      kept.matches = result.first;
    }
    // A text asked again with a larger limit replaces its shorter answer.
    std::erase_if(text.kept, [&](const TableText::Kept& k) { return k.needle == needle; });
    if (text.kept.size() >= kKeptSearches) text.kept.erase(text.kept.begin());
    text.kept.push_back(std::move(kept));
  }
  return result;
}

std::string WorkspaceSearch::next_id(std::string_view table) {
  const auto found = tables_.find(table);
  if (found == tables_.end()) return "1";
  TableText& text = *found->second;
  if (text.next_id_version != text.version) {
    const IdNumber* largest = nullptr;
    for (const Chunk& chunk : text.chunks) {
      if (chunk.largest && (!largest || *largest < *chunk.largest)) largest = &*chunk.largest;
    }
    text.next_id = largest ? largest->plus_one() : "1";
    text.next_id_version = text.version;
  }
  return text.next_id;
}

std::size_t WorkspaceSearch::memory_bytes() const {
  std::size_t n = 0;
  for (const auto& [name, text] : tables_) {
    n += sizeof(TableText) + text->chunks.capacity() * sizeof(Chunk) + text->firsts.capacity() * sizeof(std::size_t);
    for (const Chunk& chunk : text->chunks) n += chunk.bytes() - sizeof(Chunk);
    for (const TableText::Kept& kept : text->kept) n += kept.matches.capacity() * 4;
  }
  return n;
}

}  // namespace tavin
