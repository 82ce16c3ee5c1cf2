/*
 * Reads the leading integer of a row's id text into an IdNumber. Up to 18 digits are held in an
 * int64, and longer magnitudes are held as a sign plus digits with no leading zeros. plus_one
 * returns the successor as text, and operator< orders small and large numbers together.
 */
#include "workspace/row_id_number.h"

#include <algorithm>

#include "base/text.h"

namespace tavin {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compares two decimal texts without signs or leading zeros.
int compare_magnitude(std::string_view a, std::string_view b) {
  // With no leading zeros, more digits means a larger number, and equal lengths order as text:
  // "99" < "100", "120" > "119".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The digits of a magnitude plus one / minus one (the magnitude above 0).
std::string magnitude_plus_one(std::string digits) {
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0) return "1" + digits;
  ++digits[i - 1];
  return digits;
}

std::string magnitude_minus_one(std::string digits) {
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '0') digits[--i] = '9';
  --digits[i - 1];
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

}  // namespace

std::optional<IdNumber> IdNumber::leading_integer(std::string_view text) {
  text = trim_unicode_start(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::size_t digits = 0;
  while (digits < text.size() && is_digit(text[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  std::string_view magnitude = text.substr(0, digits);
  const std::size_t first = magnitude.find_first_not_of('0');
  // All zeros leave an empty magnitude that reads as 0, so "-000" becomes a small 0.
  magnitude = first == std::string_view::npos ? std::string_view() : magnitude.substr(first);
  IdNumber number;
  if (magnitude.size() <= kSmallDigits) {
    std::int64_t value = 0;
    for (const char c : magnitude) value = value * 10 + (c - '0');
    number.small_ = negative ? -value : value;
  } else {
    number.large_ = (negative ? "-" : "") + std::string(magnitude);
  }
  return number;
}

std::optional<IdNumber> IdNumber::of_row(std::optional<std::string_view> id, std::optional<std::string_view> upper_id) {
  std::optional<std::string_view> entry = id;
  if (!entry || entry->empty()) entry = upper_id;
  // The upper-case cell is read only when the lower-case one is missing or empty. A lower-case
  // "abc" gives nothing even when the other cell holds "7".
  if (!entry || entry->empty()) return IdNumber(0);
  return leading_integer(*entry);
}

std::string IdNumber::text() const { return is_small() ? std::to_string(small_) : large_; }

std::string IdNumber::plus_one() const {
  // A small number has at most 18 digits, so adding one cannot overflow: 999999999999999999 gives
  // "1000000000000000000".
  if (is_small()) return std::to_string(small_ + 1);
  if (large_[0] == '-') {
    // Large magnitudes stay at 19 digits or more after losing one.
    return "-" + magnitude_minus_one(large_.substr(1));
  }
  return magnitude_plus_one(large_);
}

bool operator<(const IdNumber& a, const IdNumber& b) {
  if (a.is_small() && b.is_small()) return a.small_ < b.small_;
  const std::string at = a.text(), bt = b.text();
  const bool an = at[0] == '-', bn = bt[0] == '-';
  if (an != bn) return an;
  const int c = compare_magnitude(std::string_view(at).substr(an), std::string_view(bt).substr(bn));
  // Between two negatives, the larger magnitude is the smaller number: -100 < -99.
  return an ? c > 0 : c < 0;
}

}  // namespace tavin
