/*
 * Turns the values a JSON reader met into the words its error messages use, and builds those
 * messages. found_number sorts raw number text into integer or floating point, and calls
 * number_too_large to tell overflow from underflow when a double cannot hold the value. Every
 * floating result is written by format_found_float, so all paths spell floating-point numbers the
 * same way.
 */
#include "base/json_found.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "base/json_string.h"

namespace tavin {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when the number text (valid JSON grammar) is too large in magnitude
// for a double, rather than too small.
bool number_too_large(std::string_view text) {
  // Finds the decimal exponent of the first nonzero digit. In "123" that digit is at index 0, so
  // lead ends as 0 + 3 - 1 = 2. In "0.005" it sits at fraction place 3, so lead is -3.
  std::size_t i = text[0] == '-' ? 1 : 0;
  long lead = 0;  // decimal exponent of the first nonzero digit
  bool found = false;
  long int_digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i, ++int_digits) {
    if (!found && text[i] != '0') {
      found = true;
      lead = -int_digits;  // fixed up once the integer length is known
    }
  }
  if (found) lead += int_digits - 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (long j = 1; i < text.size() && is_digit(text[i]); ++i, ++j) {
      if (!found && text[i] != '0') {
        found = true;
        lead = -j;
      }
    }
  }
  // Text whose digits are all zero is zero, which is never too large.
  if (!found) return false;
  long exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    // Valid grammar puts a sign or a digit after the e, so this read stays in range.
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    // The cap keeps a very long exponent from overflowing long; a cap this far beyond a double's
    // range gives the same verdict.
    for (; i < text.size(); ++i) exp = std::min(exp * 10 + (text[i] - '0'), 100000L);
    if (negative) exp = -exp;
  }
  // Only out-of-range text reaches here, so a positive exponent means overflow: "1e400" gives 0 +
  // 400 > 0, while "1e-400" gives -400 and counts as underflow.
  return lead + exp > 0;
}

}  // namespace

std::string found_boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string found_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string found_unsigned(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string found_float(double value) { return "floating point `" + format_found_float(value) + "`"; }

std::string found_string(std::string_view text) {
  std::string out = "string \"";
  out.reserve(out.size() + text.size() + 1);
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!json_string::kEscape[c]) {
      out += ch;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        char digits[2];
        const auto r = std::to_chars(digits, digits + sizeof digits, c, 16);
        out += "\\u{";
        out.append(digits, r.ptr);
        out += '}';
      }
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> found_number(std::string_view text) {
  const bool negative = text[0] == '-';
  const bool integral = text.find_first_of(".eE") == std::string_view::npos;
  if (integral) {
    const std::string_view digits = negative ? text.substr(1) : text;
    std::uint64_t magnitude = 0;
    // A failed parse, such as a magnitude beyond 64 bits, falls through to the double path below.
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (r.ec == std::errc{}) {
      if (!negative) return "integer `" + std::string(text) + "`";
      if (magnitude == 0) return found_float(-0.0);
      // A negative integer fits int64 up to a magnitude of 2^63: "-9223372036854775808" stays an
      // integer, and one more becomes floating point.
      if (magnitude <= (std::uint64_t{1} << 63)) return "integer `" + std::string(text) + "`";
    }
  }
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    if (number_too_large(text)) return std::nullopt;
    // Underflow keeps the sign, so "-1e-400" reads `-0.0`.
    value = negative ? -0.0 : 0.0;
  }
  return found_float(value);
}

std::string format_found_float(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return std::to_string(value);
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) return std::string(text);  // inf or nan
  std::string out;
  std::string_view mantissa = text.substr(0, e);
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars for int rejects a leading plus, so it is skipped: "1e+03" gives exponent 3.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  // digits d0.d1d2... times 10^exponent
  const int point = exponent + 1;  // digits before the decimal point
  // For 1.5e-3 the digits are "15" and point is -2, which gives "0.0015".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace tavin
