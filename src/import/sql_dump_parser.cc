#include "import/sql_dump_parser.h"

#include <iterator>
#include <utility>

#include "base/text.h"
#include "import/unicode_upper.h"

namespace tavin {
namespace {

bool is_ascii_white_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// Trims Unicode white space. Dump lines and cells mostly start and end with
// plain ASCII; only a non-ASCII byte at an end needs the decoding trim.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_white_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_ascii_white_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (s.empty()) return s;
  if (static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80)
    return s;
  return trim_unicode(s);
}

// Byte length of the white-space character at `s[pos]`, or 0.
std::size_t white_space_length_at(std::string_view s, std::size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return is_ascii_white_space(b) ? 1 : 0;
  std::size_t len = 0;
  return is_unicode_white_space(decode_utf8(s, pos, len)) ? len : 0;
}

// The text up to, not including, its first white space or byte of `stops`.
std::string_view up_to_white_space(std::string_view s, std::string_view stops) {
  std::size_t i = 0;
  while (i < s.size() && stops.find(s[i]) == std::string_view::npos &&
         white_space_length_at(s, i) == 0) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
    } else {
      std::size_t len = 0;
      decode_utf8(s, i, len);
      i += len;
    }
  }
  return s.substr(0, i);
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

// `s` without any of the ASCII bytes in `drop`.
std::string without_bytes(std::string_view s, std::string_view drop) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (drop.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

constexpr std::string_view kNameQuotes = "`\"";

// Byte offset just past the first `count` characters of `s` (its size when
// it has fewer).
std::size_t skip_characters(std::string_view s, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < s.size(); ++i) {
    std::size_t len = 1;
    if (static_cast<unsigned char>(s[pos]) >= 0x80) decode_utf8(s, pos, len);
    pos += len;
  }
  return pos;
}

// Strips white space and '(' from the start, white space, ')' and ';' from
// the end of a value block.
std::string_view clean_block(std::string_view s) {
  for (;;) {
    if (s.empty()) return s;
    if (s.front() == '(') {
      s.remove_prefix(1);
    } else if (const std::size_t len = white_space_length_at(s, 0)) {
      s.remove_prefix(len);
    } else {
      break;
    }
  }
  for (;;) {
    if (s.empty()) return s;
    if (s.back() == ')' || s.back() == ';') {
      s.remove_suffix(1);
      continue;
    }
    const std::string_view trimmed = trim_unicode_end(s);
    if (trimmed.size() == s.size()) break;
    s = trimmed;
  }
  return s;
}

class Scanner {
 public:
  explicit Scanner(std::string target_table) { dump_.target_table = std::move(target_table); }

  void line(std::string_view raw) {
    const std::string_view t = trim(raw);
    if (t.empty() || t.starts_with("--") || t.starts_with('#') || t.starts_with("/*")) return;

    // Tried first, also while a block is open: a new CREATE TABLE line
    // starts over without closing the previous block.
    if (upper_starts_with(t, "CREATE TABLE")) {
      inside_create_table_ = true;
      if (std::optional<std::string> name = parse_create_table_name(t)) {
        dump_.target_table = std::move(*name);
      }
      return;
    }
    if (inside_create_table_) {
      if (t.front() == ')' || t.back() == ';') {
        inside_create_table_ = false;
      } else {
        column_line(t);
      }
      return;
    }
    if (upper_starts_with(t, "INSERT INTO")) insert_line(t);
  }

  ParsedDump take() { return std::move(dump_); }

 private:
  void column_line(std::string_view t) {
    std::string name = without_bytes(up_to_white_space(t, ""), "\"`,");
    if (name.empty() || upper_starts_with(name, "PRIMARY") || upper_starts_with(name, "KEY") ||
        upper_starts_with(name, "CONSTRAINT"))
      return;
    // The whole line is searched, so BIGINT, a comment or a column named
    // point all make an INT column.
    const char* col_type = upper_contains(t, "INT")        ? "INT"
                           : upper_contains(t, "DATETIME") ? "DATETIME"
                                                           : "VARCHAR";
    const bool auto_increment = name == "id" || upper_contains(t, "PRIMARY KEY") ||
                                upper_contains(t, "AUTO_INCREMENT");
    TdbColumn column;
    column.name = std::move(name);
    column.col_type = col_type;
    column.length = column.col_type == "VARCHAR" ? "255" : "";
    column.attribute = auto_increment ? "AUTO_INCREMENT" : "NONE";
    dump_.columns_to_create.push_back(std::move(column));
  }

  void insert_line(std::string_view t) {
    const std::size_t open = t.find('(');

    // Table name: what stands between INSERT INTO and the first '('. With
    // no column list that is the values' parenthesis, so VALUES stays in it.
    if (dump_.target_table.empty() && open != std::string_view::npos) {
      const std::size_t start = skip_characters(t, 11);
      if (start <= open) {
        dump_.target_table = without_bytes(trim(t.substr(start, open - start)), kNameQuotes);
      }
    }

    // Column list: the first parenthesised group, whatever it holds.
    if (dump_.insert_column_names.empty() && open != std::string_view::npos) {
      const std::size_t close = t.find(')');
      if (close != std::string_view::npos && close > open) {
        const std::string_view inner = t.substr(open + 1, close - open - 1);
        std::size_t from = 0;
        for (;;) {
          const std::size_t comma = inner.find(',', from);
          const std::string_view piece = inner.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
          dump_.insert_column_names.push_back(without_bytes(trim(piece), kNameQuotes));
          if (comma == std::string_view::npos) break;
          from = comma + 1;
        }
      }
    }

    const std::optional<KeywordSpan> values = find_upper_keyword(t, "VALUES");
    if (!values) return;
    const std::string_view rest = trim(t.substr(values->end));
    std::size_t from = 0;
    for (;;) {
      const std::size_t cut = rest.find("),", from);
      const std::string_view block =
          clean_block(rest.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from));
      if (!block.empty()) add_row(block);
      if (cut == std::string_view::npos) break;
      from = cut + 2;
    }
  }

  // Splits a cleaned block into cells: both quote characters flip one flag
  // and are dropped, a ',' outside quotes ends a cell, nothing escapes.
  void add_row(std::string_view block) {
    cells_.clear();
    bool inside_quotes = false;
    bool cell_has_quote = false;  // the cell so far is in `quoted_`, not a plain slice
    std::size_t cell_start = 0;
    std::size_t segment_start = 0;
    quoted_.clear();

    const auto finish_cell = [&](std::size_t end) {
      if (cell_has_quote) {
        quoted_.append(block.substr(segment_start, end - segment_start));
        cells_.emplace_back(trim(quoted_));
        quoted_.clear();
      } else {
        cells_.emplace_back(trim(block.substr(cell_start, end - cell_start)));
      }
      cell_start = segment_start = end + 1;
      cell_has_quote = false;
    };

    for (std::size_t i = 0; i < block.size(); ++i) {
      const char c = block[i];
      if (is_quote(c)) {
        if (!cell_has_quote) segment_start = cell_start;
        quoted_.append(block.substr(segment_start, i - segment_start));
        segment_start = i + 1;
        cell_has_quote = true;
        inside_quotes = !inside_quotes;
      } else if (c == ',' && !inside_quotes) {
        finish_cell(i);
      }
    }
    finish_cell(block.size());

    dump_.rows_to_insert.emplace_back(std::make_move_iterator(cells_.begin()),
                                      std::make_move_iterator(cells_.end()));
  }

  ParsedDump dump_;
  bool inside_create_table_ = false;
  // Reused for every row, so that a row costs one exact-size allocation
  // plus its long cells.
  std::vector<std::string> cells_;
  std::string quoted_;
};

}  // namespace

ParsedDump parse_sql_dump(std::string_view text, std::string target_table) {
  Scanner scanner(std::move(target_table));
  std::size_t pos = 0;
  for (;;) {
    const std::size_t feed = text.find('\n', pos);
    if (feed == std::string_view::npos) {
      scanner.line(text.substr(pos));
      break;
    }
    scanner.line(text.substr(pos, feed - pos));
    pos = feed + 1;
  }
  return scanner.take();
}

std::optional<std::string> parse_create_table_name(std::string_view trimmed_line) {
  constexpr std::string_view kCreateTable = "CREATE TABLE";
  constexpr std::string_view kIfNotExists = "IF NOT EXISTS";
  // Twelve matching bytes are twelve ASCII characters, so comparing bytes
  // is comparing characters here.
  if (!starts_with_ignore_ascii_case(trimmed_line, kCreateTable)) return std::nullopt;
  std::string_view rest = trim_unicode_start(trimmed_line.substr(kCreateTable.size()));
  if (starts_with_ignore_ascii_case(rest, kIfNotExists)) {
    rest = trim_unicode_start(rest.substr(kIfNotExists.size()));
  }
  std::string_view name = up_to_white_space(rest, "(");
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    name.remove_prefix(dot + 1);
  }
  constexpr std::string_view kWrappers = "`\"[]";
  while (!name.empty() && kWrappers.find(name.front()) != std::string_view::npos) name.remove_prefix(1);
  while (!name.empty() && kWrappers.find(name.back()) != std::string_view::npos) name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace tavin
