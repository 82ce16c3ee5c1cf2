#include "import/sql_dump_parser.h"

#include <array>
#include <cctype>
#include <iterator>
#include <map>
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

// The table's own name in the rest of a CREATE TABLE line or in the name
// of an INSERT INTO statement: up to white space or '(', after its last '.',
// without the quotes or brackets around it. Empty when there is none.
std::string_view bare_table_name(std::string_view rest) {
  std::string_view name = up_to_white_space(rest, "(");
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    name.remove_prefix(dot + 1);
  }
  constexpr std::string_view kWrappers = "`\"[]";
  while (!name.empty() && kWrappers.find(name.front()) != std::string_view::npos) name.remove_prefix(1);
  while (!name.empty() && kWrappers.find(name.back()) != std::string_view::npos) name.remove_suffix(1);
  return name;
}

// True when the upper-cased `word` is exactly `keyword`.
bool upper_equals(std::string_view word, std::string_view keyword) {
  return upper_starts_with(word, keyword) && unicode_to_upper(word).size() == keyword.size();
}

// A column line that defines an index or a constraint instead: its first
// word, unquoted, is one of these keywords ("UNIQUE KEY", "CHECK (").
bool defines_index_or_constraint(std::string_view t) {
  if (t.empty() || t.front() == '`' || t.front() == '"') return false;
  const std::string_view word = up_to_white_space(t, "(");
  for (std::string_view keyword : {"UNIQUE", "INDEX", "FULLTEXT", "SPATIAL", "FOREIGN", "CHECK"}) {
    if (upper_equals(word, keyword)) return true;
  }
  return false;
}

// The word after a column's name: int(11) gives int, character varying(100)
// gives character. A quoted name may hold blanks; it ends at its closing
// quote (a doubled one stands for itself).
std::string_view type_word(std::string_view t) {
  std::size_t after = 0;
  if (!t.empty() && (t.front() == '`' || t.front() == '"')) {
    const char quote = t.front();
    after = 1;
    for (;;) {
      const std::size_t close = t.find(quote, after);
      if (close == std::string_view::npos) return {};
      after = close + 1;
      if (after < t.size() && t[after] == quote) {
        ++after;
        continue;
      }
      break;
    }
  } else {
    after = up_to_white_space(t, "").size();
  }
  return up_to_white_space(trim_unicode_start(t.substr(after)), "(),");
}

// The value a line "SET standard_conforming_strings = on;" (or "TO", any
// ASCII case, the value quoted or not) sets, or nothing for any other line.
std::optional<bool> standard_conforming_strings(std::string_view t) {
  constexpr std::string_view kSet = "SET";
  constexpr std::string_view kName = "standard_conforming_strings";
  if (!starts_with_ignore_ascii_case(t, kSet)) return std::nullopt;
  std::string_view rest = trim_unicode_start(t.substr(kSet.size()));
  if (rest.size() == t.size() - kSet.size()) return std::nullopt;  // SETTINGS, not SET
  for (std::string_view scope : {"SESSION ", "LOCAL "}) {
    if (starts_with_ignore_ascii_case(rest, scope)) rest = trim_unicode_start(rest.substr(scope.size()));
  }
  if (!starts_with_ignore_ascii_case(rest, kName)) return std::nullopt;
  rest = trim_unicode_start(rest.substr(kName.size()));
  if (starts_with_ignore_ascii_case(rest, "=")) {
    rest.remove_prefix(1);
  } else if (starts_with_ignore_ascii_case(rest, "TO") && rest.size() > 2 && white_space_length_at(rest, 2)) {
    rest.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  rest = trim_unicode_start(rest);
  if (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) rest.remove_prefix(1);
  std::size_t word = 0;
  while (word < rest.size() && std::isalnum(static_cast<unsigned char>(rest[word]))) ++word;
  const std::string_view value = rest.substr(0, word);
  for (std::string_view on : {"on", "true", "yes", "1"}) {
    if (equals_ignore_ascii_case(value, on)) return true;
  }
  for (std::string_view off : {"off", "false", "no", "0"}) {
    if (equals_ignore_ascii_case(value, off)) return false;
  }
  return std::nullopt;
}

// The bytes that end a run of plain text inside a values part.
constexpr std::array<bool, 256> special_bytes() {
  std::array<bool, 256> table{};
  for (char c : std::string_view("'\",;()")) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kSpecial = special_bytes();

// Every byte value once, so that one character can be added as a slice.
constexpr std::array<char, 256> every_byte() {
  std::array<char, 256> all{};
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return all;
}
constexpr std::array<char, 256> kBytes = every_byte();

class Scanner {
 public:
  Scanner(std::string_view text, std::string target_table) : text_(text) {
    dump_.target_table = std::move(target_table);
  }

  ParsedDump run() {
    std::size_t pos = 0;
    for (;;) {
      const std::size_t feed = text_.find('\n', pos);
      const std::size_t end = feed == std::string_view::npos ? text_.size() : feed;
      if (const std::optional<std::size_t> resume = line(pos, end)) {
        // A statement took the text up to `resume`; the rest of its last
        // line is read as a line of its own.
        if (*resume >= text_.size()) break;
        pos = *resume;
        continue;
      }
      if (feed == std::string_view::npos) break;
      pos = feed + 1;
    }
    return std::move(dump_);
  }

 private:
  // Reads the line text_[begin, end). Answers where scanning goes on when
  // an INSERT INTO statement took more than the line (or less of it).
  std::optional<std::size_t> line(std::size_t begin, std::size_t end) {
    const std::string_view t = trim(text_.substr(begin, end - begin));
    if (t.empty() || t.starts_with("--") || t.starts_with('#') || t.starts_with("/*")) return std::nullopt;

    // Tried first, also while a block is open: a new CREATE TABLE line
    // starts over without closing the previous block.
    if (upper_starts_with(t, "CREATE TABLE")) {
      block_ = blocks_.size();
      blocks_.emplace_back();
      if (std::optional<std::string> name = parse_create_table_name(t)) {
        block_by_name_[*name] = block_;
        dump_.target_table = std::move(*name);
      }
      // A definition that ends on this line (sqlite3 writes them so) is read
      // here; any other opens a block of column lines.
      inside_create_table_ = !one_line_create_table(t);
      return std::nullopt;
    }
    if (inside_create_table_) {
      if (t.front() == ')' || t.back() == ';') {
        inside_create_table_ = false;
      } else {
        column_line(t);
      }
      return std::nullopt;
    }
    if (upper_starts_with(t, "INSERT INTO")) {
      return insert_statement(static_cast<std::size_t>(t.data() - text_.data()));
    }
    if (const std::optional<bool> on = standard_conforming_strings(t)) {
      backslash_escapes_ = !*on;
    } else if (is_pragma(t)) {
      // Only SQLite has PRAGMA (sqlite3's dumps begin with one), and its
      // texts hold no escapes.
      backslash_escapes_ = false;
    }
    return std::nullopt;
  }

  static bool is_pragma(std::string_view t) {
    constexpr std::string_view kPragma = "PRAGMA";
    return starts_with_ignore_ascii_case(t, kPragma) && t.size() > kPragma.size() &&
           white_space_length_at(t, kPragma.size()) > 0;
  }

  // Skips the quoted text or bracketed name that opens at t[pos]; answers
  // the position past its end (the line's end when it does not close). A
  // doubled quote stands for itself; a backslash escapes in quoted texts
  // while the dump's strings are not standard-conforming.
  std::size_t skip_quoted_in_line(std::string_view t, std::size_t pos) const {
    const char open = t[pos];
    const char close = open == '[' ? ']' : open;
    const bool escapes = backslash_escapes_ && (open == '\'' || open == '"');
    for (++pos; pos < t.size(); ++pos) {
      if (escapes && t[pos] == '\\') {
        ++pos;
      } else if (t[pos] == close) {
        if (open != '[' && pos + 1 < t.size() && t[pos + 1] == close) {
          ++pos;
          continue;
        }
        return pos + 1;
      }
    }
    return t.size();
  }

  static bool opens_quote(char c) { return c == '\'' || c == '"' || c == '`' || c == '['; }

  // A CREATE TABLE line whose definition ends on it: the parenthesised
  // group after the table's name closes on the line (its parts, cut at the
  // commas outside quotes and inner parentheses, are read as column lines),
  // or the line ends with ';' (CREATE TABLE ... AS SELECT ...;). False when
  // the definition goes on over the next lines.
  bool one_line_create_table(std::string_view t) {
    std::size_t pos = skip_characters(t, 12);
    const auto skip_blanks = [&] {
      while (pos < t.size()) {
        const std::size_t len = white_space_length_at(t, pos);
        if (len == 0) break;
        pos += len;
      }
    };
    skip_blanks();
    if (starts_with_ignore_ascii_case(t.substr(pos), "IF NOT EXISTS")) {
      pos += 13;
      skip_blanks();
    }
    // The name, dotted and quoted as it may be.
    while (pos < t.size() && t[pos] != '(' && white_space_length_at(t, pos) == 0) {
      pos = opens_quote(t[pos]) ? skip_quoted_in_line(t, pos) : pos + 1;
    }
    skip_blanks();
    if (pos >= t.size() || t[pos] != '(') return t.back() == ';';

    std::vector<std::size_t> cuts{pos};  // the '(' and each cutting ','
    int depth = 0;
    std::size_t end = t.size();
    while (pos < t.size()) {
      const char c = t[pos];
      if (opens_quote(c)) {
        pos = skip_quoted_in_line(t, pos);
        continue;
      }
      if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        end = pos;
        break;
      } else if (c == ',' && depth == 1) {
        cuts.push_back(pos);
      }
      ++pos;
    }
    if (end == t.size()) return t.back() == ';';
    cuts.push_back(end);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const std::string_view part = trim(t.substr(cuts[i] + 1, cuts[i + 1] - cuts[i] - 1));
      if (!part.empty()) column_line(part);
    }
    return true;
  }

  void column_line(std::string_view t) {
    std::string name = without_bytes(up_to_white_space(t, ""), "\"`,");
    if (name.empty() || upper_starts_with(name, "PRIMARY") || upper_starts_with(name, "KEY") ||
        upper_starts_with(name, "CONSTRAINT") || defines_index_or_constraint(t))
      return;
    // The type word alone decides, so neither a name such as point nor a
    // comment makes an INT column; BIGINT and integer do.
    const std::string_view type = type_word(t);
    const char* col_type = upper_contains(type, "INT")        ? "INT"
                           : upper_contains(type, "DATETIME") ? "DATETIME"
                                                              : "VARCHAR";
    const bool auto_increment = name == "id" || upper_contains(t, "PRIMARY KEY") ||
                                upper_contains(t, "AUTO_INCREMENT");
    blocks_[block_].push_back(name);
    TdbColumn column;
    column.name = std::move(name);
    column.col_type = col_type;
    column.length = column.col_type == "VARCHAR" ? "255" : "";
    column.attribute = auto_increment ? "AUTO_INCREMENT" : "NONE";
    dump_.columns_to_create.push_back(std::move(column));
  }

  // The statement that begins at text_[begin] with INSERT INTO: its table
  // name, its column list (a group before the keyword VALUES) and its
  // tuples. Answers the position just past the ';' that ends it.
  std::size_t insert_statement(std::size_t begin) {
    const std::size_t header = begin + skip_characters(text_.substr(begin), 11);
    const std::size_t open = find_first_of(header, "(;");
    const bool has_open = open < text_.size() && text_[open] == '(';
    const std::string_view before_open = text_.substr(header, open - header);

    // With no column list the keyword VALUES comes before the first '(',
    // and the name ends there; else the name runs to the '('.
    std::string_view name = before_open;
    std::size_t values = std::string_view::npos;
    bool listless = false;
    if (const std::optional<KeywordSpan> keyword = find_values_word(before_open)) {
      name = before_open.substr(0, keyword->begin);
      values = header + keyword->end;
      listless = true;
    } else if (has_open) {
      const std::size_t close = find_first_of(open + 1, ");");
      if (close < text_.size() && text_[close] == ')') {
        // A ')' before the first '(' spoils the list; the next statement
        // is tried.
        if (dump_.insert_column_names.empty() && before_open.find(')') == std::string_view::npos) {
          take_column_list(text_.substr(open + 1, close - open - 1));
        }
        const std::size_t stop = find_first_of(close + 1, "(;");
        if (const std::optional<KeywordSpan> keyword = find_values_word(text_.substr(close + 1, stop - close - 1))) {
          values = close + 1 + keyword->end;
        }
      }
    }

    if (dump_.target_table.empty() && has_open) {
      dump_.target_table = without_bytes(trim(name), kNameQuotes);
    }
    if (values == std::string_view::npos) return skip_statement(has_open ? open + 1 : open);

    const std::size_t first_row = dump_.rows_to_insert.size();
    const std::size_t end = read_values(values);
    if (listless && dump_.rows_to_insert.size() > first_row) {
      note_listless_rows(first_row, bare_table_name(trim_unicode_start(name)));
    }
    return end;
  }

  // The first whole word VALUES in `s` (any case, as upper-casing spells
  // it): preceded by white space or ')' and followed by white space, '(' or
  // the end, so a table named values_log holds none.
  std::optional<KeywordSpan> find_values_word(std::string_view s) const {
    std::size_t from = 0;
    while (from < s.size()) {
      const std::optional<KeywordSpan> found = find_upper_keyword(s.substr(from), "VALUES");
      if (!found) return std::nullopt;
      const KeywordSpan span{from + found->begin, from + found->end};
      const bool starts = span.begin == 0 || s[span.begin - 1] == ')' || ends_in_white_space(s.substr(0, span.begin));
      const bool ends = span.end == s.size() || s[span.end] == '(' || white_space_length_at(s, span.end) > 0;
      if (starts && ends) return span;
      from = span.begin + 1;
      while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
    }
    return std::nullopt;
  }

  static bool ends_in_white_space(std::string_view s) { return trim_unicode_end(s).size() != s.size(); }

  // The column list between the parentheses: cut at every ',', each piece
  // trimmed and without backquotes and quotation marks.
  void take_column_list(std::string_view inner) {
    std::size_t from = 0;
    for (;;) {
      const std::size_t comma = inner.find(',', from);
      const std::string_view piece =
          inner.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
      dump_.insert_column_names.push_back(without_bytes(trim(piece), kNameQuotes));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
  }

  // Records rows_to_insert[first_row, end) as cells for the columns of the
  // named table's CREATE TABLE block, or for the target table's own.
  void note_listless_rows(std::size_t first_row, std::string_view table) {
    std::size_t names = ListlessRows::kTargetColumns;
    if (const auto block = block_by_name_.find(table); block != block_by_name_.end()) {
      auto [it, added] = listed_block_.try_emplace(block->second, dump_.listless_column_names.size());
      if (added) dump_.listless_column_names.push_back(blocks_[block->second]);
      names = it->second;
    }
    std::vector<ListlessRows>& runs = dump_.listless_rows;
    if (!runs.empty() && runs.back().end == first_row && runs.back().names == names) {
      runs.back().end = dump_.rows_to_insert.size();
    } else {
      runs.push_back({first_row, dump_.rows_to_insert.size(), names});
    }
  }

  std::size_t find_first_of(std::size_t from, std::string_view bytes) const {
    const std::size_t at = text_.find_first_of(bytes, from);
    return at == std::string_view::npos ? text_.size() : at;
  }

  std::size_t skip_white_space(std::size_t pos) const {
    while (pos < text_.size()) {
      const std::size_t len = white_space_length_at(text_, pos);
      if (len == 0) break;
      pos += len;
    }
    return pos;
  }

  // The tuples from `pos` to the ';' that ends the statement outside quotes
  // (or the end of the text). Answers the position past that ';'.
  std::size_t read_values(std::size_t pos) {
    for (;;) {
      pos = skip_white_space(pos);
      if (pos >= text_.size()) return text_.size();
      if (text_[pos] == ';') return pos + 1;
      if (text_[pos] != '(') {
        // Values without parentheses: one row up to the statement's end.
        pos = read_tuple(pos, false);
        return pos >= text_.size() ? pos : pos + 1;
      }
      pos = read_tuple(pos + 1, true);
      if (pos >= text_.size()) return pos;
      if (text_[pos] == ';') return pos + 1;
      pos = skip_white_space(pos);
      if (pos < text_.size() && text_[pos] == ',') {
        ++pos;
        continue;
      }
      // Whatever follows the last tuple (ON DUPLICATE KEY UPDATE ...,
      // RETURNING ...) gives no row.
      return skip_statement(pos);
    }
  }

  // Skips to just past the ';' that ends the statement outside quotes.
  std::size_t skip_statement(std::size_t pos) {
    while (pos < text_.size()) {
      const char c = text_[pos];
      if (c == ';') return pos + 1;
      if (c == '\'' || c == '"') {
        pos = read_quoted(pos, nullptr);
      } else {
        ++pos;
      }
    }
    return text_.size();
  }

  // One cell in the making. Most cells are one piece of the text (a number,
  // a quoted text without escapes), kept as a slice and copied once; only a
  // second piece moves the cell into the buffer. Blanks outside quotes at
  // the cell's ends are syntax: those at its start are dropped, those after
  // its last text held back until more text follows.
  class Cell {
   public:
    void reset() {
      has_text_ = buffered_ = quoted_ = false;
      pending_ = {};
    }
    bool quoted() const { return quoted_; }
    void mark_quoted() { quoted_ = true; }
    bool empty() const { return !has_text_; }

    void add(std::string_view piece) {
      if (!pending_.empty()) {
        to_buffer();
        buffer_.append(pending_);
        pending_ = {};
      }
      if (!has_text_) {
        slice_ = piece;
        has_text_ = true;
      } else {
        to_buffer();
        buffer_.append(piece);
      }
    }
    void add(char c) { add(std::string_view(&kBytes[static_cast<unsigned char>(c)], 1)); }

    // Text outside quotes.
    void add_plain(std::string_view run) {
      if (!has_text_) run = trim_start(run);
      const std::string_view core = trim_end(run);
      const std::string_view blanks = run.substr(core.size());
      if (!core.empty()) {
        add(core);
        pending_ = blanks;
      } else if (has_text_ && !blanks.empty()) {
        // Held-back blanks and these stand side by side in the text.
        pending_ = pending_.empty() ? blanks : std::string_view(pending_.data(), pending_.size() + blanks.size());
      }
    }

    std::string_view value() const {
      if (!has_text_) return {};
      const std::string_view v = buffered_ ? std::string_view(buffer_) : slice_;
      // An unquoted NULL, in any ASCII case, is no text at all.
      if (!quoted_ && v.size() == 4 && (v[0] | 0x20) == 'n' && (v[1] | 0x20) == 'u' && (v[2] | 0x20) == 'l' &&
          (v[3] | 0x20) == 'l')
        return {};
      return v;
    }

   private:
    static std::string_view trim_start(std::string_view s) {
      while (!s.empty() && is_ascii_white_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
      if (!s.empty() && static_cast<unsigned char>(s.front()) >= 0x80) return trim_unicode_start(s);
      return s;
    }
    static std::string_view trim_end(std::string_view s) {
      while (!s.empty() && is_ascii_white_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
      if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0x80) {
        const std::string_view trimmed = trim_unicode_end(s);
        return trimmed.size() == s.size() ? s : trim_end(trimmed);
      }
      return s;
    }
    void to_buffer() {
      if (buffered_) return;
      buffer_.assign(slice_);
      buffered_ = true;
    }

    std::string_view slice_;
    std::string buffer_;
    std::string_view pending_;
    bool has_text_ = false;
    bool buffered_ = false;
    bool quoted_ = false;
  };

  // Reads the quoted text that opens at text_[pos], adding its value to
  // `cell` unless that is null. It ends only at the quote character that
  // opened it; a doubled one stands for one; a backslash escapes while the
  // dump's strings are not standard-conforming. Answers the position past
  // the closing quote (the end of the text when none comes).
  std::size_t read_quoted(std::size_t pos, Cell* cell) {
    const char quote = text_[pos++];
    const bool escapes = backslash_escapes_;
    const std::size_t size = text_.size();
    if (cell) cell->mark_quoted();
    for (;;) {
      std::size_t at = pos;
      while (at < size && text_[at] != quote && !(escapes && text_[at] == '\\')) ++at;
      if (at == size) {
        if (cell) cell->add(text_.substr(pos));
        return size;
      }
      if (text_[at] == quote) {
        if (at + 1 < size && text_[at + 1] == quote) {
          if (cell) cell->add(text_.substr(pos, at + 1 - pos));  // up to and with the first of the two
          pos = at + 2;
          continue;
        }
        if (cell) cell->add(text_.substr(pos, at - pos));
        return at + 1;
      }
      // A backslash.
      if (cell) cell->add(text_.substr(pos, at - pos));
      if (at + 1 >= size) {
        if (cell) cell->add('\\');
        return size;
      }
      if (cell) add_escaped(*cell, at);
      pos = at + 2;
    }
  }

  // MySQL's escape at text_[at]; \% and \_ keep their backslash (they are
  // LIKE patterns), any other escaped character stands for itself.
  void add_escaped(Cell& cell, std::size_t at) const {
    const char c = text_[at + 1];
    switch (c) {
      case '0': cell.add('\0'); break;
      case 'b': cell.add('\b'); break;
      case 'n': cell.add('\n'); break;
      case 'r': cell.add('\r'); break;
      case 't': cell.add('\t'); break;
      case 'Z': cell.add('\x1A'); break;
      case '%':
      case '_': cell.add(text_.substr(at, 2)); break;
      default: cell.add(text_.substr(at + 1, 1)); break;
    }
  }

  // Reads one tuple's cells from `pos` (just inside its '(' when
  // `parenthesised`) and adds them as a row, unless the tuple is blank.
  // Cells end at a ',' outside quotes and nested parentheses; the tuple
  // ends at its ')' or at a ';' outside quotes. Answers the position past
  // the ')', or that of the ';' or the end of the text.
  std::size_t read_tuple(std::size_t pos, bool parenthesised) {
    bool any_cell = false;
    cell_.reset();
    int depth = 0;

    const std::size_t size = text_.size();
    while (pos < size) {
      const char c = text_[pos];
      if (c == '\'' || c == '"') {
        pos = read_quoted(pos, &cell_);
        continue;
      }
      if (c == ';') break;
      if (c == ',' && depth == 0) {
        dump_.rows_to_insert.add_cell(cell_.value());
        any_cell = true;
        cell_.reset();
        ++pos;
        continue;
      }
      if (c == ')' && depth == 0 && parenthesised) {
        ++pos;
        break;
      }
      if (c == '(') ++depth;
      if (c == ')' && depth > 0) --depth;
      std::size_t stop = pos + 1;
      while (stop < size && !kSpecial[static_cast<unsigned char>(text_[stop])]) ++stop;
      cell_.add_plain(text_.substr(pos, stop - pos));
      pos = stop;
    }

    // "()" and "( )" give no row; "('')" and "(NULL)" do.
    if (!any_cell && cell_.empty() && !cell_.quoted()) return pos;
    dump_.rows_to_insert.add_cell(cell_.value());
    dump_.rows_to_insert.end_row();
    return pos;
  }

  std::string_view text_;
  ParsedDump dump_;
  bool inside_create_table_ = false;
  bool backslash_escapes_ = true;
  // The column names of every CREATE TABLE block, the block that is open,
  // and the last block of each table name.
  std::vector<std::vector<std::string>> blocks_;
  std::size_t block_ = 0;
  std::map<std::string, std::size_t, std::less<>> block_by_name_;
  // Block index to its place in dump_.listless_column_names.
  std::map<std::size_t, std::size_t> listed_block_;
  Cell cell_;
};

}  // namespace

ParsedDump parse_sql_dump(std::string_view text, std::string target_table) {
  return Scanner(text, std::move(target_table)).run();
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
  const std::string_view name = bare_table_name(rest);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace tavin
