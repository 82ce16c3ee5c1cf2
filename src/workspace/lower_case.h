// Unicode lower case as the page's engine makes it (toLowerCase): the
// default case mapping, the same in every locale, with its special cases:
// a character whose lower case is longer (U+0130 becomes "i" and a
// combining dot), and a capital sigma that ends a word, which becomes the
// final sigma U+03C2. The mapping comes from a generated table
// (tools/gen_lower_case.mjs), never from the C locale.
//
// Texts are UTF-8. A byte that does not begin a well-formed sequence is
// copied as it is, so that every text has one lower case and the lower case
// of well-formed text is well formed.
#pragma once

#include <string>
#include <string_view>

namespace tavin {

// Writes the lower-case form of `cp` standing alone (one to three code
// points) to `out` and answers how many were written. A capital sigma
// alone is not at the end of a word.
int unicode_lower(char32_t cp, char32_t out[3]);

// Appends the lower case of `text` to `out`.
void append_lower_case(std::string_view text, std::string& out);

// The lower case of `text`.
std::string to_lower_case(std::string_view text);

}  // namespace tavin
