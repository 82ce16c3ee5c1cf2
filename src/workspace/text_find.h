// Finding a short text in a long one fast: a scan for the needle's first
// and last bytes 32 positions at a time where the processor has AVX2
// (asked at run time), a byte-wise search elsewhere.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavin {

// Where `needle` (not empty) first occurs in `text` at or after `from`, or
// std::string_view::npos.
std::size_t find_text(std::string_view text, std::size_t from, std::string_view needle);

// The same without the vector scan, for the tests to compare with.
std::size_t find_text_plain(std::string_view text, std::size_t from, std::string_view needle);

}  // namespace tavin
