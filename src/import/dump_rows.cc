#include "import/dump_rows.h"

#include <algorithm>

namespace tavin {

std::vector<std::string> DumpRows::Cells::to_strings() const {
  std::vector<std::string> out;
  out.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) out.emplace_back((*this)[i]);
  return out;
}

DumpRows::DumpRows(std::initializer_list<std::vector<std::string>> rows) {
  for (const std::vector<std::string>& row : rows) {
    for (const std::string& cell : row) add_cell(cell);
    end_row();
  }
}

void DumpRows::add_cell(std::string_view text) {
  // The first block grows from nothing, doubling as it fills: a small dump
  // takes little, and only a dump that fills a block reserves the next whole.
  if (blocks_.empty()) blocks_.emplace_back();
  Block& block = blocks_.back();
  block.bytes.append(text);
  block.cell_ends.push_back(block.bytes.size());
}

void DumpRows::end_row() {
  if (blocks_.empty()) blocks_.emplace_back();
  Block& block = blocks_.back();
  block.row_ends.push_back(block.cell_ends.size());
  ++rows_;
  if (block.footprint() >= kBlockBytes) {
    // The next row starts a block of its own.
    Block& next = blocks_.emplace_back();
    next.first_row = rows_;
    next.bytes.reserve(kBlockBytes);
  }
}

std::size_t DumpRows::text_bytes() const {
  std::size_t n = 0;
  for (const Block& block : blocks_) n += block.bytes.size();
  return n;
}

std::size_t DumpRows::cell_count() const {
  std::size_t n = 0;
  for (const Block& block : blocks_) n += block.cell_ends.size();
  return n;
}

DumpRows::Cells DumpRows::row(std::size_t index) const {
  // The last block whose first row is at or before `index`.
  const auto it = std::upper_bound(blocks_.begin(), blocks_.end(), index,
                                   [](std::size_t i, const Block& b) { return i < b.first_row; });
  const Block& block = *std::prev(it);
  return cells_of(block, index - block.first_row);
}

bool DumpRows::operator==(const DumpRows& other) const {
  if (size() != other.size()) return false;
  for (std::size_t r = 0; r < size(); ++r) {
    const Cells a = row(r), b = other.row(r);
    if (a.size() != b.size()) return false;
    for (std::size_t c = 0; c < a.size(); ++c) {
      if (a[c] != b[c]) return false;
    }
  }
  return true;
}

}  // namespace tavin
