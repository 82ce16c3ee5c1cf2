// Text helpers shared by every layer: Unicode white space and ASCII case
// folding, over UTF-8 text (whose checks, in base/utf8.h, come with them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tavin {

// The characters with the Unicode White_Space property (not U+FEFF).
bool is_unicode_white_space(char32_t cp);

// `text` without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// True when `text` is empty or only Unicode white space.
bool is_blank(std::string_view text);

char ascii_lower(char c);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);

}  // namespace tavin
