// What a JSON reader found where it expected another kind of value, in the
// words of its "invalid type" and "invalid value" messages: null, boolean
// `true`, integer `5`, floating point `2.0`, string "a\"b", sequence, map.
// The dispatcher's argument step and the workspace reader share these words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavin {

inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";

std::string found_boolean(bool value);
std::string found_integer(std::int64_t value);
std::string found_unsigned(std::uint64_t value);
std::string found_float(double value);

// The text in quotation marks, escaped as the JSON writer escapes (the
// quotation mark, the reverse solidus and the characters below U+0020,
// nothing else) but in the messages' own forms: \" \\ \n \r \t \0, and
// \u{1b} for the other control characters.
std::string found_string(std::string_view text);

// A JSON number text (of valid grammar) as found: an integer when it has
// neither fraction nor exponent and fits 64 bits (signed when negative),
// else floating point; "-0" is floating point `-0.0`, and a number too small
// for a double is `0.0`. Nothing when it is too large for a double.
std::optional<std::string> found_number(std::string_view json_number);

// A floating-point number written out without an exponent from its
// shortest round-trip digits, always with a decimal point: 2.0 reads `2.0`,
// 1e3 reads `1000.0`, 2^64 reads `18446744073709552000.0`.
std::string format_found_float(double value);

// "invalid type: {found}, expected {expected}"
std::string invalid_type_text(std::string_view found, std::string_view expected);

// "invalid value: {found}, expected {expected}"
std::string invalid_value_text(std::string_view found, std::string_view expected);

}  // namespace tavin
