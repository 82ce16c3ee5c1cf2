#include "workspace/workspace_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"

namespace tavin {
namespace {

// ---------------------------------------------------------------------------
// Byte scanning, eight bytes at a time. Each lane test leaves the high bit of
// every matching byte set; bits above the first true match may be spurious
// (borrows), so only the lowest set bit is ever used.

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline std::uint64_t lanes_equal(std::uint64_t w, unsigned char c) {
  const std::uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}

inline std::uint64_t lanes_below_space(std::uint64_t w) {
  return (w - kOnes * 0x20) & ~w & kHighs;
}

inline unsigned first_lane(std::uint64_t mask) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<unsigned>(__builtin_clzll(mask)) / 8;
#else
  return static_cast<unsigned>(__builtin_ctzll(mask)) / 8;
#endif
}

// What a JSON string writes for each byte: 0 for the byte itself, else the
// letter after the reverse solidus ('u' for the \u00xx form).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// First byte in [p, end) that the reader must look at inside a string: the
// closing quote, a reverse solidus, a control character or a non-ASCII byte.
inline const char* find_string_special(const char* p, const char* end) {
  while (end - p >= 8) {
    const std::uint64_t w = load8(p);
    const std::uint64_t m =
        (lanes_below_space(w) | lanes_equal(w, '"') | lanes_equal(w, '\\') | w) & kHighs;
    if (m) return p + first_lane(m);
    p += 8;
  }
  while (p != end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++p;
  }
  return p;
}

// ---------------------------------------------------------------------------
// Writing. The output string is sized ahead and written through a raw
// pointer; it grows only when the estimate was short (escapes). Given a
// sink, it is a buffer of fixed size instead, handed to the sink whenever
// it fills.
//
// One writer serves two depths of quoting: kText writes the JSON text
// itself; kLiteral writes, in the same single pass, that text as a JSON
// string literal (what append_json_string would make of it), which the
// snapshot embeds without escaping the whole text a second time. Since the
// JSON text holds no control characters, quoting it only ever turns '"'
// into \" and '\' into \\ around what the text itself would hold.

enum class Quoting { kText, kLiteral };

// A structural piece of the text ("{", ",\"rows\":[" ...) as a template
// argument, so that its quoted form is made at compile time.
template <std::size_t N>
struct Piece {
  char text[N]{};
  constexpr Piece(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  static constexpr std::size_t size() { return N - 1; }
};

template <Piece P>
constexpr std::size_t quoted_size() {
  std::size_t n = P.size();
  for (std::size_t i = 0; i < P.size(); ++i) n += P.text[i] == '"' || P.text[i] == '\\';
  return n;
}

template <Piece P>
constexpr std::array<char, quoted_size<P>()> quoted_piece() {
  std::array<char, quoted_size<P>()> out{};
  std::size_t o = 0;
  for (std::size_t i = 0; i < P.size(); ++i) {
    if (P.text[i] == '"' || P.text[i] == '\\') out[o++] = '\\';
    out[o++] = P.text[i];
  }
  return out;
}

class Output {
 public:
  Output(std::string& s, std::size_t expected) : s_(s) {
    const std::size_t used = s_.size();
    s_.resize(used + expected);
    p_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }
  Output(std::string& buffer, std::size_t capacity, const JsonSink& sink) : s_(buffer), sink_(&sink) {
    s_.resize(std::max<std::size_t>(capacity, 64));
    p_ = s_.data();
    end_ = s_.data() + s_.size();
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { s_.resize(static_cast<std::size_t>(p_ - s_.data())); }

  // Hands what is written to the sink; false once the sink said stop,
  // after which the text is dropped.
  bool flush() {
    if (!stopped_ && p_ != s_.data()) {
      stopped_ = !(*sink_)(std::string_view(s_.data(), static_cast<std::size_t>(p_ - s_.data())));
    }
    p_ = s_.data();
    return !stopped_;
  }
  bool stopped() const { return stopped_; }

  void ensure(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
  }

  template <Quoting Q, Piece P>
  void piece() {
    if constexpr (Q == Quoting::kText) {
      ensure(P.size());
      put(P.text, P.size());
    } else {
      static constexpr auto kQuoted = quoted_piece<P>();
      ensure(kQuoted.size());
      put(kQuoted.data(), kQuoted.size());
    }
  }

  // A text as a JSON string, or as that JSON string quoted once more.
  template <Quoting Q>
  void string(std::string_view text) {
    static constexpr std::size_t kQuote = Q == Quoting::kText ? 1 : 2;
    const char* p = text.data();
    const char* const end = p + text.size();
    ensure(text.size() + 2 * kQuote);
    // A local write pointer: stores through char* could alias the member,
    // which would force it to memory after every byte.
    char* o = p_;
    if constexpr (Q == Quoting::kLiteral) *o++ = '\\';
    *o++ = '"';
    // Words without anything to escape are stored as they are loaded. A
    // word's bytes past its first escape are stored too, but lie within the
    // room kept for the rest of the text and are overwritten next. A byte
    // that needs no escape in the text needs none in its quoted form either,
    // so both depths share the scan.
    while (end - p >= 8) {
      const std::uint64_t w = load8(p);
      const std::uint64_t m = lanes_below_space(w) | lanes_equal(w, '"') | lanes_equal(w, '\\');
      std::memcpy(o, &w, 8);
      if (!m) {
        p += 8;
        o += 8;
        continue;
      }
      const unsigned n = first_lane(m);
      o += n;
      p += n;
      o = escape<Q>(o, static_cast<unsigned char>(*p), end - p);
      ++p;
    }
    for (; p != end; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (kEscape[c]) {
        o = escape<Q>(o, c, end - p);
      } else {
        *o++ = static_cast<char>(c);
      }
    }
    if constexpr (Q == Quoting::kLiteral) *o++ = '\\';
    *o++ = '"';
    p_ = o;
  }

  // The opening or closing quotation mark of a whole literal.
  void quote() {
    ensure(1);
    put('"');
  }

 private:
  void put(char c) { *p_++ = c; }
  void put(const char* data, std::size_t n) {
    std::memcpy(p_, data, n);
    p_ += n;
  }

  // Writes the escape of `c` at `o`, keeping room for the `left` bytes of
  // text from `c` on and the closing quote; answers the new write position.
  // Quoted once more, the escape's reverse solidus doubles and a quoted '"'
  // or '\' gains one of its own: '"' gives \\\" and a line feed \\n.
  template <Quoting Q>
  char* escape(char* o, unsigned char c, std::ptrdiff_t left) {
    p_ = o;
    ensure((Q == Quoting::kText ? 6 : 9) + static_cast<std::size_t>(left));
    o = p_;
    const char e = kEscape[c];
    *o++ = '\\';
    if constexpr (Q == Quoting::kLiteral) {
      *o++ = '\\';
      if (e == '"' || e == '\\') *o++ = '\\';
    }
    *o++ = e;
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      *o++ = '0';
      *o++ = '0';
      *o++ = kHex[c >> 4];
      *o++ = kHex[c & 0xF];
    }
    return o;
  }

  // Rare (a short estimate); kept out of line so that ensure() inlines.
  // With a sink, a full buffer is handed on instead.
  [[gnu::noinline]] void grow(std::size_t n) {
    if (sink_ != nullptr) flush();
    const std::size_t used = static_cast<std::size_t>(p_ - s_.data());
    if (sink_ != nullptr && s_.size() >= n) return;
    s_.resize(sink_ != nullptr ? n : std::max(s_.size() * 2, used + n));
    p_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }

  std::string& s_;
  char* p_ = nullptr;
  char* end_ = nullptr;
  const JsonSink* sink_ = nullptr;
  bool stopped_ = false;
};

// What escaping adds to a byte written at depth Q: \" and \n add one byte
// to the text, \u00xx five; quoted once more, three, two and six.
template <Quoting Q>
constexpr std::array<unsigned char, 256> make_escape_extra() {
  std::array<unsigned char, 256> extra{};
  for (int c = 0; c < 256; ++c) {
    const char e = kEscape[c];
    if (e == 'u') {
      extra[c] = Q == Quoting::kText ? 5 : 6;
    } else if (e == '"' || e == '\\') {
      extra[c] = Q == Quoting::kText ? 1 : 3;
    } else if (e) {
      extra[c] = Q == Quoting::kText ? 1 : 2;
    }
  }
  return extra;
}

template <Quoting Q>
std::size_t escape_extra(std::string_view text) {
  static constexpr std::array<unsigned char, 256> kExtra = make_escape_extra<Q>();
  std::size_t extra = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; end - p >= 8; p += 8) {
    const std::uint64_t w = load8(p);
    if (!(lanes_below_space(w) | lanes_equal(w, '"') | lanes_equal(w, '\\'))) continue;
    for (int i = 0; i < 8; ++i) extra += kExtra[static_cast<unsigned char>(p[i])];
  }
  for (; p != end; ++p) extra += kExtra[static_cast<unsigned char>(*p)];
  return extra;
}

// The JSON size of a workspace, near enough to size the output once: a
// short guess costs a growth of the output, which copies all written so
// far. Large tables are sampled rather than walked twice, at rows spread
// over the whole table (row sizes tend to drift, with counters and dates),
// escapes included. Quoted once more, every quotation mark takes two bytes.
template <Quoting Q>
std::size_t estimate_json_size(const Workspace& workspace) {
  constexpr std::size_t kQuote = Q == Quoting::kText ? 1 : 2;
  constexpr std::size_t kSampledRows = 64;
  std::size_t n = 2 + 2 * (kQuote - 1);
  for (const auto& [name, table] : workspace) {
    n += name.size() + 26 + 6 * kQuote;
    for (const TdbColumn& c : table.columns) {
      n += c.name.size() + c.col_type.size() + c.length.size() + c.attribute.size() + 40 + 16 * kQuote;
    }
    const std::size_t rows = table.rows.size();
    const std::size_t sampled = std::min(rows, kSampledRows);
    std::size_t sample = 0;
    for (std::size_t i = 0; i < sampled; ++i) {
      sample += 3;
      for (const auto& [key, value] : table.rows[i * rows / sampled]) {
        sample += key.size() + value.size() + 2 + 4 * kQuote + escape_extra<Q>(key) + escape_extra<Q>(value);
      }
    }
    n += sampled ? sample / sampled * rows + sample % sampled : 0;
  }
  return n + n / 16;  // room for rows larger than the sample
}

template <Quoting Q>
void write_workspace(Output& o, const Workspace& workspace) {
  o.piece<Q, "{">();
  bool first_table = true;
  for (const auto& [name, table] : workspace) {
    if (!first_table) o.piece<Q, ",">();
    first_table = false;
    o.string<Q>(name);
    o.piece<Q, ":{\"columns\":[">();
    bool first = true;
    for (const TdbColumn& c : table.columns) {
      if (!first) o.piece<Q, ",">();
      first = false;
      o.piece<Q, "{\"name\":">();
      o.string<Q>(c.name);
      o.piece<Q, ",\"col_type\":">();
      o.string<Q>(c.col_type);
      o.piece<Q, ",\"length\":">();
      o.string<Q>(c.length);
      o.piece<Q, ",\"attribute\":">();
      o.string<Q>(c.attribute);
      o.piece<Q, "}">();
    }
    o.piece<Q, "],\"rows\":[">();
    first = true;
    for (const Row& row : table.rows) {
      if (o.stopped()) return;
      if (!first) o.piece<Q, ",">();
      first = false;
      o.piece<Q, "{">();
      bool first_cell = true;
      for (const auto& [key, value] : row) {
        if (!first_cell) o.piece<Q, ",">();
        first_cell = false;
        o.string<Q>(key);
        o.piece<Q, ":">();
        o.string<Q>(value);
      }
      o.piece<Q, "}">();
    }
    o.piece<Q, "]}">();
  }
  o.piece<Q, "}">();
}

// ---------------------------------------------------------------------------
// Reading.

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

// Length of the well-formed UTF-8 sequence starting with a non-ASCII byte at
// `p`, or 0 when it is not one.
inline std::size_t utf8_sequence_length(const char* p, const char* end) {
  const auto at = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
  const auto cont = [&](std::ptrdiff_t i) { return (at(i) & 0xC0) == 0x80; };
  const unsigned char b0 = at(0);
  const std::ptrdiff_t left = end - p;
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    if (b0 == 0xE0 && at(1) < 0xA0) return 0;   // overlong
    if (b0 == 0xED && at(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (b0 == 0xF0 && at(1) < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && at(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A found string as error texts quote it: in double quotes, with quotes,
// reverse solidi and control characters escaped.
std::string quote_found_string(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          const auto r = std::to_chars(buf, buf + sizeof buf, c, 16);
          out += "\\u{";
          out.append(buf, r.ptr);
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// A float as error texts show it: shortest round-trip digits, never an
// exponent, always a decimal point.
std::string format_found_float(double d) {
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// True when the number text (valid JSON grammar) is too large in magnitude
// for a double, rather than too small.
bool number_too_large(std::string_view text) {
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
  if (!found) return false;
  long exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    for (; i < text.size(); ++i) exp = std::min(exp * 10 + (text[i] - '0'), 100000L);
    if (negative) exp = -exp;
  }
  return lead + exp > 0;
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Result<Workspace> run() {
    Workspace workspace;
    if (!parse_workspace(workspace) || !expect_end()) return make_error(std::move(error_));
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
    const std::string_view text(start, static_cast<std::size_t>(p_ - start));
    const bool negative = text[0] == '-';
    if (integral) {
      const std::string_view digits = negative ? text.substr(1) : text;
      std::uint64_t magnitude = 0;
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (r.ec == std::errc{}) {
        if (!negative) {
          found = "integer `" + std::string(text) + "`";
          return true;
        }
        if (magnitude == 0) {
          found = "floating point `-0.0`";
          return true;
        }
        if (magnitude <= (std::uint64_t{1} << 63)) {
          found = "integer `" + std::string(text) + "`";
          return true;
        }
      }
    }
    double value = 0;
    const auto r = std::from_chars(start, p_, value);
    if (r.ec == std::errc::result_out_of_range) {
      if (number_too_large(text)) return fail_here(kNumberOutOfRange);
      value = negative ? -0.0 : 0.0;
    }
    found = "floating point `" + format_found_float(value) + "`";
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
        found = "null";
        break;
      case 't':
        ++p_;
        if (!read_ident("rue")) return false;
        found = "boolean `true`";
        break;
      case 'f':
        ++p_;
        if (!read_ident("alse")) return false;
        found = "boolean `false`";
        break;
      case '"': {
        ++p_;
        std::string_view s;
        if (!read_string<true>(&s)) return false;
        found = "string " + quote_found_string(s);
        break;
      }
      case '[': found = "sequence"; break;
      case '{': found = "map"; break;
      default:
        if (*p_ == '-' || is_digit(*p_)) {
          if (!describe_number(found)) return false;
        } else {
          return fail_peek(kExpectedValue);
        }
    }
    std::string message = "invalid type: " + found + ", expected ";
    message += expected;
    return fail_here(message);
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
    skip_ws();
    if (at_end()) return fail_peek(kEofValue);
    if (*p_ != '{') return fail_type("a map");
    if (!enter()) return false;
    bool first = true;
    for (;;) {
      const Step step = next_member(first);
      if (step == Step::kFail) return false;
      if (step == Step::kEnd) break;
      std::string_view key;
      if (!read_string<true>(&key)) return false;
      std::string name(key);
      if (!colon()) return false;
      TdbTable table;
      if (!parse_table(table)) return false;
      // A repeated table name: the later record wins.
      workspace.insert_or_assign(std::move(name), std::move(table));
    }
    leave();
    return true;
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
      step = next_element(first);
      if (step == Step::kFail) return false;
      if (step == Step::kEnd) return record_too_short(1, kArrayForm);
      if (!parse_rows(table.rows)) return false;
      return end_record_array();
    }
    if (*p_ != '{') return fail_type("struct TdbTable");
    if (!enter()) return false;
    bool have_columns = false;
    bool have_rows = false;
    bool first = true;
    for (;;) {
      const Step step = next_member(first);
      if (step == Step::kFail) return false;
      if (step == Step::kEnd) break;
      std::string_view key;
      if (!read_string<true>(&key)) return false;
      if (key == "columns") {
        if (have_columns) return skip_ws(), fail_here("duplicate field `columns`");
        if (!colon() || !parse_columns(table.columns)) return false;
        have_columns = true;
      } else if (key == "rows") {
        if (have_rows) return skip_ws(), fail_here("duplicate field `rows`");
        if (!colon() || !parse_rows(table.rows)) return false;
        have_rows = true;
      } else {
        if (!colon() || !skip_value()) return false;
      }
    }
    leave();
    if (!have_columns) return fail_here("missing field `columns`");
    if (!have_rows) return fail_here("missing field `rows`");
    return true;
  }

  bool parse_columns(std::vector<TdbColumn>& columns) {
    skip_ws();
    if (at_end()) return fail_peek(kEofValue);
    if (*p_ != '[') return fail_type("a sequence");
    if (!enter()) return false;
    bool first = true;
    for (;;) {
      const Step step = next_element(first);
      if (step == Step::kFail) return false;
      if (step == Step::kEnd) break;
      if (!parse_column(columns.emplace_back())) return false;
    }
    leave();
    return true;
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
    if (!enter()) return false;
    bool seen[4] = {false, false, false, false};
    bool first = true;
    for (;;) {
      const Step step = next_member(first);
      if (step == Step::kFail) return false;
      if (step == Step::kEnd) break;
      std::string_view key;
      if (!read_string<true>(&key)) return false;
      const auto it = std::find(kFields.begin(), kFields.end(), key);
      if (it == kFields.end()) {
        if (!colon() || !skip_value()) return false;
        continue;
      }
      const std::size_t i = static_cast<std::size_t>(it - kFields.begin());
      if (seen[i]) {
        skip_ws();
        return fail_here("duplicate field `" + std::string(kFields[i]) + "`");
      }
      if (!colon() || !parse_text(*fields[i])) return false;
      seen[i] = true;
    }
    leave();
    for (std::size_t i = 0; i < 4; ++i) {
      if (!seen[i]) return fail_here("missing field `" + std::string(kFields[i]) + "`");
    }
    return true;
  }

  bool parse_rows(std::vector<Row>& rows) {
    skip_ws();
    if (at_end()) return fail_peek(kEofValue);
    if (*p_ != '[') return fail_type("a sequence");
    if (!enter()) return false;
    bool first = true;
    std::size_t cells_hint = 0;  // rows of one table mostly have the same cells
    for (;;) {
      const Step step = next_element(first);
      if (step == Step::kFail) return false;
      if (step == Step::kEnd) break;
      std::vector<Row::Cell> cells;
      cells.reserve(cells_hint);
      if (!parse_row(cells)) return false;
      cells_hint = cells.size();
      rows.push_back(Row::from_cells(std::move(cells)));
    }
    leave();
    return true;
  }

  // The cells of one row object as they stand, repeats included; the row
  // sorts them once (a cell at a time could cost the square of their
  // number) and keeps the later value of a repeated key.
  bool parse_row(std::vector<Row::Cell>& cells) {
    skip_ws();
    if (at_end()) return fail_peek(kEofValue);
    if (*p_ != '{') return fail_type("a map");
    if (!enter()) return false;
    bool first = true;
    for (;;) {
      const Step step = next_member(first);
      if (step == Step::kFail) return false;
      if (step == Step::kEnd) break;
      std::string_view key_text;
      if (!read_string<true>(&key_text)) return false;
      std::string key(key_text);
      std::string_view value;
      if (!colon() || !parse_text_view(value)) return false;
      cells.emplace_back(std::move(key), std::string(value));
    }
    leave();
    return true;
  }

  // A JSON string value, viewed as read_string leaves it.
  bool parse_text_view(std::string_view& text) {
    skip_ws();
    if (at_end()) return fail_peek(kEofValue);
    if (*p_ != '"') return fail_type("a string");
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
  std::string error_;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  Output o(out, text.size() + 2);
  o.string<Quoting::kText>(text);
}

std::string workspace_to_json(const Workspace& workspace) {
  std::string json;
  {
    Output o(json, estimate_json_size<Quoting::kText>(workspace));
    write_workspace<Quoting::kText>(o, workspace);
  }
  return json;
}

bool write_workspace_json(const Workspace& workspace, std::size_t buffer_size, const JsonSink& sink) {
  std::string buffer;
  Output o(buffer, buffer_size, sink);
  write_workspace<Quoting::kText>(o, workspace);
  return o.flush();
}

void append_workspace_json_literal(std::string& out, const Workspace& workspace) {
  Output o(out, estimate_json_size<Quoting::kLiteral>(workspace));
  o.quote();
  write_workspace<Quoting::kLiteral>(o, workspace);
  o.quote();
}

Result<Workspace> workspace_from_json(std::string_view text) { return Reader(text).run(); }

}  // namespace tavin
