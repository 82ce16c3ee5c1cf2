#include "workspace/change_log.h"

#include <random>
#include <utility>

namespace tavin {

namespace {

// Below 2^52, so that the page's numbers hold every generation exactly for
// as long as a process can live.
std::uint64_t random_first_generation() {
  std::random_device source;
  const std::uint64_t high = source();
  const std::uint64_t low = source();
  return 1 + (((high << 32) | low) & ((std::uint64_t{1} << 51) - 1));
}

std::size_t row_bytes(const Row& row) {
  std::size_t n = 0;
  for (const auto& [key, text] : row) n += key.size() + text.size();
  return n;
}

}  // namespace

ChangeLog::ChangeLog() : ChangeLog(random_first_generation()) {}

ChangeLog::ChangeLog(std::uint64_t first_generation) : generation_(first_generation), base_(first_generation) {}

void ChangeLog::record_insert(std::string_view table, Row row) {
  describe(Entry{0, Kind::kInsert, std::string(table), 0, std::move(row)});
}

void ChangeLog::record_update(std::string_view table, std::uint64_t index, Row row) {
  describe(Entry{0, Kind::kUpdate, std::string(table), index, std::move(row)});
}

void ChangeLog::record_delete(std::string_view table, std::uint64_t index) {
  describe(Entry{0, Kind::kDelete, std::string(table), index, Row{}});
}

void ChangeLog::record_table(std::string_view table) {
  describe(Entry{0, Kind::kTable, std::string(table), 0, Row{}});
}

void ChangeLog::describe(Entry entry) {
  // Exactly the one save before this description: anything else means a
  // change went by that nobody described.
  if (undescribed_ != 1) {
    change_everything();
    return;
  }
  // Kept before anything is counted: without the memory for the entry the
  // change stays undescribed, and the page gets the whole workspace.
  entry.generation = generation_ + 1;
  const std::size_t bytes = row_bytes(entry.row);
  entries_.push_back(std::move(entry));
  undescribed_ = 0;
  ++generation_;
  row_bytes_ += bytes;
  while (entries_.size() > kMaxEntries || row_bytes_ > kMaxRowBytes) drop_oldest();
}

void ChangeLog::settle() {
  if (undescribed_ != 0) change_everything();
}

void ChangeLog::change_everything() {
  undescribed_ = 0;
  entries_.clear();
  row_bytes_ = 0;
  base_ = ++generation_;
}

void ChangeLog::drop_oldest() {
  base_ = entries_.front().generation;
  row_bytes_ -= row_bytes(entries_.front().row);
  entries_.pop_front();
}

std::optional<ChangeLog::Since> ChangeLog::since(std::uint64_t held) const {
  if (held < base_ || held > generation_) return std::nullopt;
  // Entries carry consecutive generations from base_ + 1 on.
  const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(held - base_);
  return Since{first, entries_.end()};
}

}  // namespace tavin
