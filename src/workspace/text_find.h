// Finding a short text in a long one fast: a scan for the needle's first
// and last bytes 32 positions at a time where the processor has AVX2
// (asked at run time), a byte-wise search elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tavin {

// Where `needle` (not empty) first occurs in `text` at or after `from`, or
// std::string_view::npos.
std::size_t find_text(std::string_view text, std::size_t from, std::string_view needle);

// The same without the vector scan, for the tests to compare with.
std::size_t find_text_plain(std::string_view text, std::size_t from, std::string_view needle);

// For rows laid out back to back in `text`, row r at [starts[r],
// starts[r + 1]) (starts: one more than the rows, ascending, the last at
// most the text's size), appends base + r for every row r in which a
// match of `needle` (not empty) begins, in row order, each row once.
void find_rows(std::string_view text, std::span<const std::uint32_t> starts, std::string_view needle,
               std::uint32_t base, std::vector<std::uint32_t>& out);
void find_rows_plain(std::string_view text, std::span<const std::uint32_t> starts, std::string_view needle,
                     std::uint32_t base, std::vector<std::uint32_t>& out);

}  // namespace tavin
