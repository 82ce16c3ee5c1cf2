// The numbers Add Row works out its next id from: each row contributes the
// leading integer of its "id" cell, or of its "ID" cell where "id" is
// missing or empty (0 when both are); a cell without a leading integer
// contributes nothing. A leading integer is an optional sign and ASCII
// digits after any Unicode white space, of any size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavin {

// An integer as the next id needs it: one that fits in 63 bits as itself,
// a larger one as its decimal text.
class IdNumber {
 public:
  IdNumber() = default;
  explicit IdNumber(std::int64_t small) : small_(small) {}

  // The leading integer of `text`, or nothing.
  static std::optional<IdNumber> leading_integer(std::string_view text);

  // The number a row contributes from its "id" and "ID" cells (each missing
  // or not), or nothing.
  static std::optional<IdNumber> of_row(std::optional<std::string_view> id, std::optional<std::string_view> upper_id);

  bool is_small() const { return large_.empty(); }
  std::int64_t small() const { return small_; }
  // Decimal text: an optional minus sign and digits without leading zeros.
  std::string text() const;
  // The number plus one, as decimal text.
  std::string plus_one() const;

  friend bool operator<(const IdNumber& a, const IdNumber& b);
  friend bool operator==(const IdNumber& a, const IdNumber& b) { return a.small_ == b.small_ && a.large_ == b.large_; }

  // Numbers past this many digits are kept as text.
  static constexpr std::size_t kSmallDigits = 18;

 private:
  std::int64_t small_ = 0;
  std::string large_;  // decimal text, when the number is not small
};

}  // namespace tavin
