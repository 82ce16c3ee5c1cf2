#include "workspace/workspace_search.h"

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "workspace/workspace_state.h"

namespace tavin {

namespace {

// Lower case of ASCII and of the two-byte capitals of Latin-1, Greek and
// Cyrillic; every other byte as it is.
std::string lower_text(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c < 0x80) {
      out[i] = ascii_lower(out[i]);
      continue;
    }
    if (i + 1 >= out.size() || (c & 0xE0) != 0xC0) continue;
    const char32_t cp = (char32_t{c & 0x1Fu} << 6) | (static_cast<unsigned char>(out[i + 1]) & 0x3Fu);
    char32_t lower = cp;
    if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) ||
        (cp >= 0x410 && cp <= 0x42F)) {
      lower = cp + 0x20;
    } else if (cp >= 0x400 && cp <= 0x40F) {
      lower = cp + 0x50;
    }
    if (lower != cp) {
      out[i] = static_cast<char>(0xC0 | (lower >> 6));
      out[i + 1] = static_cast<char>(0x80 | (lower & 0x3F));
    }
    ++i;
  }
  return out;
}

// A signed integer of any size: its sign and its digits without leading zeros.
struct Integer {
  bool negative = false;
  std::string digits;  // "" is zero
};

std::optional<Integer> leading_integer(std::string_view text) {
  text = trim_unicode_start(text);
  Integer value;
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) value.negative = text[at++] == '-';
  const std::size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == start) return std::nullopt;
  std::string_view digits = text.substr(start, at - start);
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  value.digits = std::string(digits);
  if (value.digits.empty()) value.negative = false;
  return value;
}

bool less_magnitude(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool less(const Integer& a, const Integer& b) {
  if (a.negative != b.negative) return a.negative;
  return a.negative ? less_magnitude(b.digits, a.digits) : less_magnitude(a.digits, b.digits);
}

std::string plus_one(const Integer& value) {
  std::string digits = value.digits;
  if (!value.negative) {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) digits.insert(digits.begin(), '1');
    else ++digits[i - 1];
    return digits;
  }
  // -n + 1 = -(n - 1), n > 0
  std::size_t i = digits.size();
  while (digits[i - 1] == '0') digits[--i] = '9';
  --digits[i - 1];
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : "-" + digits.substr(first);
}

const TdbTable* table_of(const WorkspaceState* workspace, std::string_view name) {
  if (!workspace) return nullptr;
  const auto it = workspace->tables.find(name);
  return it == workspace->tables.end() ? nullptr : &it->second;
}

}  // namespace

void WorkspaceSearch::follow(const WorkspaceState& workspace) { workspace_ = &workspace; }

SearchResult WorkspaceSearch::search(std::string_view table_name, std::string_view search, std::size_t limit) {
  SearchResult result;
  const TdbTable* table = table_of(workspace_, table_name);
  if (!table) return result;
  const std::size_t rows = table->rows.size();
  result.row_count = rows;
  std::vector<bool> passes(rows, is_blank(search));
  if (!is_blank(search)) {
    const std::string needle = lower_text(search);
    for (const TdbColumn& column : table->columns) {
      table->rows.visit_key(column.name, [&](std::size_t i, std::string_view text) {
        if (!passes[i] && !text.empty() && lower_text(text).find(needle) != std::string::npos) passes[i] = true;
      });
    }
  }
  for (std::size_t i = 0; i < rows; ++i) {
    if (!passes[i]) continue;
    if (result.first.size() < limit) result.first.push_back(static_cast<std::uint32_t>(i));
    ++result.match_count;
  }
  return result;
}

std::string WorkspaceSearch::next_id(std::string_view table_name) {
  const TdbTable* table = table_of(workspace_, table_name);
  std::optional<Integer> largest;
  if (table) {
    for (std::size_t i = 0; i < table->rows.size(); ++i) {
      std::optional<std::string_view> entry = table->rows.find(i, "id");
      if (!entry || entry->empty()) entry = table->rows.find(i, "ID");
      const std::optional<Integer> value = !entry || entry->empty() ? Integer{} : leading_integer(*entry);
      if (value && (!largest || less(*largest, *value))) largest = value;
    }
  }
  return plus_one(largest.value_or(Integer{}));
}

}  // namespace tavin
