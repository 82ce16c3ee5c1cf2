// One row on its own: a map from key (a column name) to cell text.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavin {

// One row: a map from key (a column name) to cell text. Kept as a vector
// sorted by key bytes: rows are small, so this is both the fastest map to
// build, copy and walk and a deterministic order. The order means nothing.
class Row {
 public:
  using Cell = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Cell>::const_iterator;

  Row() = default;
  Row(std::initializer_list<Cell> cells) {
    for (const Cell& cell : cells) set(cell.first, cell.second);
  }

  std::size_t size() const { return cells_.size(); }
  bool empty() const { return cells_.empty(); }
  const_iterator begin() const { return cells_.begin(); }
  const_iterator end() const { return cells_.end(); }
  void reserve(std::size_t n) { cells_.reserve(n); }

  const std::string* find(std::string_view key) const {
    auto it = lower_bound(key);
    return (it != cells_.end() && it->first == key) ? &it->second : nullptr;
  }
  std::string* find(std::string_view key) {
    auto it = lower_bound(key);
    return (it != cells_.end() && it->first == key) ? &it->second : nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Inserts the cell, or replaces the value of the cell with that key.
  void set(std::string key, std::string value) {
    // Keys often arrive in order (our own writer sorts them): append fast.
    if (cells_.empty() || cells_.back().first < key) {
      cells_.emplace_back(std::move(key), std::move(value));
      return;
    }
    auto it = lower_bound(key);
    if (it != cells_.end() && it->first == key) {
      it->second = std::move(value);
    } else {
      cells_.emplace(it, std::move(key), std::move(value));
    }
  }

  // A row of `cells` given in any order; of cells with equal keys the last
  // one wins. Sorts once, so that a row of many keys costs n log n whatever
  // their order, where setting them one by one could cost n squared.
  static Row from_cells(std::vector<Cell> cells) {
    const auto out_of_order = [](const Cell& a, const Cell& b) { return !(a.first < b.first); };
    Row row;
    if (std::adjacent_find(cells.begin(), cells.end(), out_of_order) != cells.end()) {
      // Stable: equal keys stay in their given order, so the last of each
      // run is the one that came last.
      std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.first < b.first; });
      auto kept = cells.begin();
      for (auto run = cells.begin(); run != cells.end();) {
        auto last = run;
        while (std::next(last) != cells.end() && std::next(last)->first == run->first) ++last;
        if (kept != last) *kept = std::move(*last);
        ++kept;
        run = std::next(last);
      }
      cells.erase(kept, cells.end());
    }
    row.cells_ = std::move(cells);
    return row;
  }

  // Removes the cell and answers its value, or nothing when there was none.
  std::optional<std::string> take(std::string_view key) {
    auto it = lower_bound(key);
    if (it == cells_.end() || it->first != key) return std::nullopt;
    std::string value = std::move(it->second);
    cells_.erase(it);
    return value;
  }

  bool operator==(const Row&) const = default;

 private:
  std::vector<Cell>::iterator lower_bound(std::string_view key) {
    return std::lower_bound(cells_.begin(), cells_.end(), key,
                            [](const Cell& cell, std::string_view k) { return cell.first < k; });
  }
  std::vector<Cell>::const_iterator lower_bound(std::string_view key) const {
    return std::lower_bound(cells_.begin(), cells_.end(), key,
                            [](const Cell& cell, std::string_view k) { return cell.first < k; });
  }

  std::vector<Cell> cells_;
};

}  // namespace tavin
