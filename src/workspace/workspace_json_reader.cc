// The strict reader of the workspace's JSON text (workspace_json.h),
// straight into the model.
#include "workspace/workspace_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_found.h"
#include "base/json_string.h"
#include "base/utf8.h"
#include "base/word_scan.h"

namespace tavin {
namespace {

using word_scan::lanes_high;
using word_scan::load8;

// First byte in [p, end) that the reader must look at inside a string: the
// closing quote, a reverse solidus, a control character or a non-ASCII byte.
inline const char* find_string_special(const char* p, const char* end) {
  while (end - p >= 8) {
    const std::uint64_t w = load8(p);
    const std::uint64_t m = json_string::escaped_lanes(w) | lanes_high(w);
    if (m) return p + word_scan::first_lane(m);
    p += 8;
  }
  while (p != end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++p;
  }
  return p;
}

constexpr int kMaxDepth = 128;

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kControlInString =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kLoneLeading = "lone leading surrogate in hex escape";
constexpr std::string_view kLoneTrailing = "lone trailing surrogate in hex escape";
constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 in a string";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Result<Workspace> run() {
    Workspace workspace;
    if (!parse_workspace(workspace) || !expect_end()) return make_error(ErrorKind::kInvalid, std::move(error_));
    return workspace;
  }

 private:
  enum class Step { kItem, kEnd, kFail };

  bool at_end() const { return p_ == end_; }

  void skip_ws() {
    while (p_ != end_) {
      const char c = *p_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++p_;
    }
  }

  // Refusal whose position includes every byte before `where`.
  bool fail_at(const char* where, std::string_view message) {
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q != where; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    error_.assign(message);
    error_ += " at line ";
    error_ += std::to_string(line);
    error_ += " column ";
    error_ += std::to_string(where - line_start);
    return false;
  }
  // At the last byte consumed.
  bool fail_here(std::string_view message) { return fail_at(p_, message); }
  // At the byte the reader looked at without consuming it.
  bool fail_peek(std::string_view message) { return fail_at(p_ == end_ ? p_ : p_ + 1, message); }

  // Consumes an opening bracket, keeping the nesting within bounds.
  bool enter() {
    if (depth_ >= kMaxDepth) return fail_peek(kRecursionLimit);
    ++depth_;
    ++p_;
    return true;
  }
  // Consumes a closing bracket.
  void leave() {
    --depth_;
    ++p_;
  }

  bool expect_end() {
    skip_ws();
    return at_end() || fail_peek(kTrailingCharacters);
  }

  // The next member of an object: on kItem the key's opening quote has been
  // consumed; on kEnd the closing brace is next.
  Step next_member(bool& first) {
    skip_ws();
    if (at_end()) return fail_peek(kEofObject), Step::kFail;
    char c = *p_;
    if (c == '}') return Step::kEnd;
    if (!first) {
      if (c != ',') return fail_peek(kExpectedObjectCommaOrEnd), Step::kFail;
      ++p_;
      skip_ws();
      if (at_end()) return fail_peek(kEofValue), Step::kFail;
      c = *p_;
    }
    first = false;
    if (c == '"') {
      ++p_;
      return Step::kItem;
    }
    return fail_peek(c == '}' ? kTrailingComma : kKeyMustBeString), Step::kFail;
  }

  // The next element of an array: on kEnd the closing bracket is next.
  Step next_element(bool& first) {
    skip_ws();
    if (at_end()) return fail_peek(kEofList), Step::kFail;
    if (*p_ == ']') return Step::kEnd;
    if (!first) {
      if (*p_ != ',') return fail_peek(kExpectedListCommaOrEnd), Step::kFail;
      ++p_;
      skip_ws();
      if (at_end()) return fail_peek(kEofValue), Step::kFail;
      if (*p_ == ']') return fail_peek(kTrailingComma), Step::kFail;
    }
    first = false;
    return Step::kItem;
  }

  bool colon() {
    skip_ws();
    if (at_end()) return fail_peek(kEofObject);
    if (*p_ != ':') return fail_peek(kExpectedColon);
    ++p_;
    return true;
  }

  // Stands on the next value, refusing the end of the text, and a value
  // that does not open with `open` as not being `expected`.
  bool open_value(char open, std::string_view expected) {
    skip_ws();
    if (at_end()) return fail_peek(kEofValue);
    return *p_ == open || fail_type(expected);
  }

  // Walks the object whose opening brace is next: reads each member's name
  // and hands it to `member`, which reads the colon and the value. The name
  // views the text or scratch_, so it lasts until the next string is read.
  template <class Member>
  bool walk_members(Member&& member) {
    if (!enter()) return false;
    bool first = true;
    for (;;) {
      const Step step = next_member(first);
      if (step == Step::kFail) return false;
      if (step == Step::kEnd) break;
      std::string_view name;
      if (!read_string<true>(&name) || !member(name)) return false;
    }
    leave();
    return true;
  }

  // Walks the array whose opening bracket is next: `element` reads each
  // element from where the reader stands.
  template <class Element>
  bool walk_elements(Element&& element) {
    if (!enter()) return false;
    bool first = true;
    for (;;) {
      const Step step = next_element(first);
      if (step == Step::kFail) return false;
      if (step == Step::kEnd) break;
      if (!element()) return false;
    }
    leave();
    return true;
  }

  // The end of a record given as an array, once all its fields are read.
  bool end_record_array() {
    skip_ws();
    if (at_end()) return fail_peek(kEofList);
    if (*p_ == ']') {
      leave();
      return true;
    }
    if (*p_ == ',') {
      ++p_;
      skip_ws();
      if (at_end()) return fail_peek(kEofList);
      if (*p_ == ']') return fail_peek(kTrailingComma);
    }
    return fail_peek(kTrailingCharacters);
  }

  // A record array that ended after `found` fields.
  bool record_too_short(std::size_t found, std::string_view expected) {
    leave();
    std::string message = "invalid length " + std::to_string(found) + ", expected ";
    message += expected;
    return fail_here(message);
  }

  // ---- Strings.

  // Reads a string whose opening quote was consumed. With kKeep, `out` views
  // its unescaped text: in the input when it has no escapes, else in scratch_
  // (valid until the next string is read).
  template <bool kKeep>
  bool read_string(std::string_view* out) {
    const char* const start = p_;
    const char* q = find_string_special(p_, end_);
    if (q != end_ && *q == '"') {  // the common case: nothing to unescape
      if constexpr (kKeep) *out = std::string_view(start, static_cast<std::size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    bool escaped = false;
    const char* run = start;  // first byte not yet copied to scratch_
    if constexpr (kKeep) scratch_.clear();
    for (;;) {
      if (q == end_) {
        p_ = end_;
        return fail_here(kEofString);
      }
      const unsigned char c = static_cast<unsigned char>(*q);
      if (c == '"') {
        if constexpr (kKeep) {
          if (escaped) {
            scratch_.append(run, q);
            *out = scratch_;
          } else {
            *out = std::string_view(start, static_cast<std::size_t>(q - start));
          }
        }
        p_ = q + 1;
        return true;
      }
      if (c == '\\') {
        if constexpr (kKeep) scratch_.append(run, q);
        escaped = true;
        p_ = q + 1;
        if (!read_escape<kKeep>()) return false;
        q = run = p_;
      } else if (c < 0x20) {
        p_ = q + 1;
        return fail_here(kControlInString);
      } else {
        const std::size_t n = utf8_sequence_length(q, end_);
        if (n == 0) {
          p_ = q + 1;
          return fail_here(kInvalidUtf8);
        }
        q += n;
      }
      q = find_string_special(q, end_);
    }
  }

  template <bool kKeep>
  bool read_escape() {
    if (at_end()) return fail_here(kEofString);
    const char c = *p_++;
    char plain;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': return read_unicode_escape<kKeep>();
      default: return fail_here(kInvalidEscape);
    }
    if constexpr (kKeep) scratch_ += plain;
    return true;
  }

  bool read_hex4(std::uint32_t& value) {
    if (end_ - p_ < 4) {
      p_ = end_;
      return fail_here(kEofString);
    }
    value = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(p_[i]);
      ok = ok && h >= 0;
      value = (value << 4) | static_cast<std::uint32_t>(h & 0xF);
    }
    p_ += 4;
    return ok || fail_here(kInvalidEscape);
  }

  // After "\u": one code point, a surrogate pair counting as one.
  template <bool kKeep>
  bool read_unicode_escape() {
    std::uint32_t cp = 0;
    if (!read_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here(kLoneTrailing);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (at_end()) return fail_here(kEofString);
      if (*p_ != '\\') return fail_peek(kLoneLeading);
      ++p_;
      if (at_end()) return fail_here(kEofString);
      if (*p_ != 'u') return fail_peek(kLoneLeading);
      ++p_;
      std::uint32_t low = 0;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail_here(kLoneLeading);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if constexpr (kKeep) append_utf8(scratch_, static_cast<char32_t>(cp));
    return true;
  }

  // ---- Other scalars.

  // The rest of a literal whose first letter was consumed.
  bool read_ident(std::string_view rest) {
    for (const char expected : rest) {
      if (at_end()) return fail_here(kEofValue);
      if (*p_++ != expected) return fail_here(kExpectedIdent);
    }
    return true;
  }

  // A number by the JSON grammar; the reader stands on '-' or a digit.
  bool scan_number(bool& integral) {
    if (*p_ == '-') ++p_;
    if (at_end()) return fail_here(kEofValue);
    const char first = *p_++;
    if (first == '0') {
      if (!at_end() && is_digit(*p_)) return fail_peek(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      while (!at_end() && is_digit(*p_)) ++p_;
    } else {
      return fail_here(kInvalidNumber);
    }
    integral = true;
    if (!at_end() && *p_ == '.') {
      integral = false;
      ++p_;
      if (at_end()) return fail_here(kEofValue);
      if (!is_digit(*p_)) return fail_peek(kInvalidNumber);
      while (!at_end() && is_digit(*p_)) ++p_;
    }
    if (!at_end() && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (!at_end() && (*p_ == '+' || *p_ == '-')) ++p_;
      if (at_end()) return fail_here(kEofValue);
      if (!is_digit(*p_)) return fail_peek(kInvalidNumber);
      while (!at_end() && is_digit(*p_)) ++p_;
    }
    return true;
  }

  bool describe_number(std::string& found) {
    const char* const start = p_;
    bool integral = false;
    if (!scan_number(integral)) return false;
    std::optional<std::string> described = found_number(std::string_view(start, static_cast<std::size_t>(p_ - start)));
    if (!described) return fail_here(kNumberOutOfRange);
    found = std::move(*described);
    return true;
  }

  // Refuses the value at the reader with "invalid type", after reading the
  // scalar it found (a found container is named, not read).
  bool fail_type(std::string_view expected) {
    std::string found;
    switch (*p_) {
      case 'n':
        ++p_;
        if (!read_ident("ull")) return false;
        found = kFoundNull;
        break;
      case 't':
        ++p_;
        if (!read_ident("rue")) return false;
        found = found_boolean(true);
        break;
      case 'f':
        ++p_;
        if (!read_ident("alse")) return false;
        found = found_boolean(false);
        break;
      case '"': {
        ++p_;
        std::string_view s;
        if (!read_string<true>(&s)) return false;
        found = found_string(s);
        break;
      }
      case '[': found = kFoundSequence; break;
      case '{': found = kFoundMap; break;
      default:
        if (*p_ == '-' || is_digit(*p_)) {
          if (!describe_number(found)) return false;
        } else {
          return fail_peek(kExpectedValue);
        }
    }
    return fail_here(invalid_type_text(found, expected));
  }

  // Skips one well-formed value of any kind, without recursion.
  bool skip_value() {
    char open[kMaxDepth];  // the brackets opened by this value
    int n = 0;
    for (;;) {
      skip_ws();
      if (at_end()) return fail_peek(kEofValue);
      const char c = *p_;
      if (c == '[' || c == '{') {
        if (!enter()) return false;
        open[n++] = c;
        skip_ws();
        if (at_end()) return fail_peek(c == '[' ? kEofList : kEofObject);
        if (*p_ == (c == '[' ? ']' : '}')) {
          leave();
          --n;
        } else if (c == '{') {
          if (*p_ != '"') return fail_peek(kKeyMustBeString);
          ++p_;
          if (!read_string<false>(nullptr) || !colon()) return false;
          continue;
        } else {
          continue;
        }
      } else if (c == '"') {
        ++p_;
        if (!read_string<false>(nullptr)) return false;
      } else if (c == 't' || c == 'f' || c == 'n') {
        ++p_;
        if (!read_ident(c == 't' ? "rue" : c == 'f' ? "alse" : "ull")) return false;
      } else if (c == '-' || is_digit(c)) {
        bool integral;
        if (!scan_number(integral)) return false;
      } else {
        return fail_peek(kExpectedValue);
      }
      // A value ended: close what is complete, then go on to the next one.
      for (;;) {
        if (n == 0) return true;
        skip_ws();
        const bool list = open[n - 1] == '[';
        const char close = list ? ']' : '}';
        if (at_end()) return fail_peek(list ? kEofList : kEofObject);
        if (*p_ == close) {
          leave();
          --n;
          continue;
        }
        if (*p_ != ',') return fail_peek(list ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        ++p_;
        skip_ws();
        if (at_end()) return fail_peek(kEofValue);
        if (*p_ == close) return fail_peek(kTrailingComma);
        if (!list) {
          if (*p_ != '"') return fail_peek(kKeyMustBeString);
          ++p_;
          if (!read_string<false>(nullptr) || !colon()) return false;
        }
        break;
      }
    }
  }

  // ---- The model.

  bool parse_workspace(Workspace& workspace) {
    if (!open_value('{', "a map")) return false;
    return walk_members([&](std::string_view key) {
      std::string name(key);
      TdbTable table;
      if (!colon() || !parse_table(table)) return false;
      // A repeated table name: the later record wins.
      workspace.insert_or_assign(std::move(name), std::move(table));
      return true;
    });
  }

  bool parse_table(TdbTable& table) {
    static constexpr std::string_view kArrayForm = "struct TdbTable with 2 elements";
    skip_ws();
    if (at_end()) return fail_peek(kEofValue);
    if (*p_ == '[') {
      if (!enter()) return false;
      bool first = true;
      Step step = next_element(first);
      if (step == Step::kFail) return false;
      if (step == Step::kEnd) return record_too_short(0, kArrayForm);
      if (!parse_columns(table.columns)) return false;
      add_column_keys(table);  // rows read before the columns stay long
      step = next_element(first);
      if (step == Step::kFail) return false;
      if (step == Step::kEnd) return record_too_short(1, kArrayForm);
      if (!parse_rows(table.rows)) return false;
      return end_record_array();
    }
    if (*p_ != '{') return fail_type("struct TdbTable");
    bool have_columns = false;
    bool have_rows = false;
    const bool read = walk_members([&](std::string_view key) {
      if (key == "columns") {
        if (have_columns) return skip_ws(), fail_here("duplicate field `columns`");
        if (!colon() || !parse_columns(table.columns)) return false;
        add_column_keys(table);  // rows read before the columns stay long
        have_columns = true;
        return true;
      }
      if (key == "rows") {
        if (have_rows) return skip_ws(), fail_here("duplicate field `rows`");
        if (!colon() || !parse_rows(table.rows)) return false;
        have_rows = true;
        return true;
      }
      return colon() && skip_value();
    });
    if (!read) return false;
    if (!have_columns) return fail_here("missing field `columns`");
    if (!have_rows) return fail_here("missing field `rows`");
    return true;
  }

  bool parse_columns(std::vector<TdbColumn>& columns) {
    if (!open_value('[', "a sequence")) return false;
    return walk_elements([&] { return parse_column(columns.emplace_back()); });
  }

  bool parse_column(TdbColumn& column) {
    static constexpr std::string_view kArrayForm = "struct TdbColumn with 4 elements";
    static constexpr std::array<std::string_view, 4> kFields = {"name", "col_type", "length",
                                                                "attribute"};
    std::string* const fields[4] = {&column.name, &column.col_type, &column.length,
                                    &column.attribute};
    skip_ws();
    if (at_end()) return fail_peek(kEofValue);
    if (*p_ == '[') {
      if (!enter()) return false;
      bool first = true;
      for (std::size_t i = 0; i < 4; ++i) {
        const Step step = next_element(first);
        if (step == Step::kFail) return false;
        if (step == Step::kEnd) return record_too_short(i, kArrayForm);
        if (!parse_text(*fields[i])) return false;
      }
      return end_record_array();
    }
    if (*p_ != '{') return fail_type("struct TdbColumn");
    bool seen[4] = {false, false, false, false};
    const bool read = walk_members([&](std::string_view key) {
      const auto it = std::find(kFields.begin(), kFields.end(), key);
      if (it == kFields.end()) return colon() && skip_value();
      const std::size_t i = static_cast<std::size_t>(it - kFields.begin());
      if (seen[i]) {
        skip_ws();
        return fail_here("duplicate field `" + std::string(kFields[i]) + "`");
      }
      if (!colon() || !parse_text(*fields[i])) return false;
      seen[i] = true;
      return true;
    });
    if (!read) return false;
    for (std::size_t i = 0; i < 4; ++i) {
      if (!seen[i]) return fail_here("missing field `" + std::string(kFields[i]) + "`");
    }
    return true;
  }

  bool parse_rows(TableRows& rows) {
    if (!open_value('[', "a sequence")) return false;
    TableRows::Builder row(rows);
    return walk_elements([&] {
      if (!parse_row(row)) return false;
      row.finish();
      return true;
    });
  }

  // The cells of one row object as they stand, repeats included; the
  // builder keeps the later text of a repeated key.
  bool parse_row(TableRows::Builder& row) {
    if (!open_value('{', "a map")) return false;
    return walk_members([&](std::string_view key_text) {
      // The key's view may share the reader's scratch with the text.
      const TableRows::Position position = row.position_for(key_text);
      if (position == TableRows::kNoPosition) long_key_.assign(key_text);
      std::string_view value;
      if (!colon() || !parse_text_view(value)) return false;
      if (position == TableRows::kNoPosition) {
        row.add_long(long_key_, value);
      } else {
        row.add_at(position, value);
      }
      return true;
    });
  }

  // A JSON string value, viewed as read_string leaves it.
  bool parse_text_view(std::string_view& text) {
    if (!open_value('"', "a string")) return false;
    ++p_;
    return read_string<true>(&text);
  }

  bool parse_text(std::string& out) {
    std::string_view text;
    if (!parse_text_view(text)) return false;
    out.assign(text);
    return true;
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  int depth_ = 0;
  std::string scratch_;
  std::string long_key_;
  std::string error_;
};

}  // namespace

Result<Workspace> workspace_from_json(std::string_view text) { return Reader(text).run(); }

}  // namespace tavin
