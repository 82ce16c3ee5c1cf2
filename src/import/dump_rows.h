// The value rows a dump's INSERT INTO statements hold, in file order, kept
// flat: the cell texts back to back in blocks of a few MiB, with the end of
// each cell, rather than a string per cell and a list per row. A million
// rows of a dump take about their own text and eight bytes a cell, and the
// rows can be handed on a block at a time, each block freed once its rows
// are in the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tavin {

class DumpRows {
 public:
  // The cells of one row, viewed where they are kept.
  class Cells {
   public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::size_t i) const {
      const std::uint64_t begin = first_ + i == 0 ? 0 : ends_[first_ + i - 1];
      return std::string_view(bytes_ + begin, ends_[first_ + i] - begin);
    }
    std::vector<std::string> to_strings() const;

   private:
    friend class DumpRows;
    Cells(const char* bytes, const std::uint64_t* ends, std::size_t first, std::size_t count)
        : bytes_(bytes), ends_(ends), first_(first), count_(count) {}
    const char* bytes_;
    const std::uint64_t* ends_;
    std::size_t first_;
    std::size_t count_;
  };

  DumpRows() = default;
  DumpRows(std::initializer_list<std::vector<std::string>> rows);

  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  // The bytes of all cell texts.
  std::size_t text_bytes() const;
  // The cells of all rows.
  std::size_t cell_count() const;

  // Appends a cell to the row being made; end_row closes that row.
  void add_cell(std::string_view text);
  void end_row();

  Cells row(std::size_t index) const;
  std::vector<std::string> front() const { return row(0).to_strings(); }
  std::vector<std::string> back() const { return row(size() - 1).to_strings(); }

  // Hands every row in order to each(index, cells) and frees each block
  // once its rows have been handed on; the rows are gone afterwards.
  template <typename Each>
  void drain(Each&& each);

  bool operator==(const DumpRows& other) const;

  class const_iterator {
   public:
    const_iterator(const DumpRows* rows, std::size_t index) : rows_(rows), index_(index) {}
    std::vector<std::string> operator*() const { return rows_->row(index_).to_strings(); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    const DumpRows* rows_;
    std::size_t index_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  // A block holds whole rows. Its cells' ends count from the block's start;
  // its rows' ends count its cells.
  struct Block {
    std::size_t first_row = 0;
    std::string bytes;
    std::vector<std::uint64_t> cell_ends;
    std::vector<std::uint64_t> row_ends;
    std::size_t footprint() const { return bytes.size() + 8 * cell_ends.size() + 8 * row_ends.size(); }
  };
  static constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

  Cells cells_of(const Block& block, std::size_t row_in_block) const {
    const std::size_t first = row_in_block == 0 ? 0 : block.row_ends[row_in_block - 1];
    return Cells(block.bytes.data(), block.cell_ends.data(), first, block.row_ends[row_in_block] - first);
  }

  std::vector<Block> blocks_;
  std::size_t rows_ = 0;
};

template <typename Each>
void DumpRows::drain(Each&& each) {
  for (Block& block : blocks_) {
    for (std::size_t r = 0; r < block.row_ends.size(); ++r) each(block.first_row + r, cells_of(block, r));
    std::string().swap(block.bytes);
    std::vector<std::uint64_t>().swap(block.cell_ends);
    std::vector<std::uint64_t>().swap(block.row_ends);
  }
  blocks_.clear();
  rows_ = 0;
}

}  // namespace tavin
