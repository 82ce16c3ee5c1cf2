// The writer of the workspace's JSON text (workspace_json.h): the text
// itself, the same text handed to a sink piece by piece, and the text as a
// JSON string literal, all from one writer in one pass.
#include "workspace/workspace_json.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/json_string.h"
#include "base/large_buffer.h"

namespace tavin {
namespace {

using json_string::Quoting;

// The output string is sized ahead and written through a raw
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
    reserve_large(s_, used + expected);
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

  // A text as a JSON string, or as that JSON string quoted once more. One
  // out-of-line body per depth, with the writer inlined into it, rather
  // than the writer's call at every string of write_workspace.
  template <Quoting Q>
  [[gnu::noinline]] void string(std::string_view text) {
    // The writer keeps its position in a local pointer; the member is
    // brought up to date only when it asks for room.
    p_ = json_string::write_string<Q>(p_, text, [this](char* o, std::size_t n) {
      p_ = o;
      ensure(n);
      return p_;
    });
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

  // Rare (a short estimate); kept out of line so that ensure() inlines.
  // With a sink, a full buffer is handed on instead.
  [[gnu::noinline]] void grow(std::size_t n) {
    if (sink_ != nullptr) flush();
    const std::size_t used = static_cast<std::size_t>(p_ - s_.data());
    if (sink_ != nullptr && s_.size() >= n) return;
    const std::size_t size = sink_ != nullptr ? n : std::max(s_.size() * 2, used + n);
    reserve_large(s_, size);
    s_.resize(size);
    p_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }

  std::string& s_;
  char* p_ = nullptr;
  char* end_ = nullptr;
  const JsonSink* sink_ = nullptr;
  bool stopped_ = false;
};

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
      table.rows.visit(i * rows / sampled, [&](std::string_view key, std::string_view value) {
        sample += key.size() + value.size() + 2 + 4 * kQuote + json_string::escape_extra<Q>(key) +
                  json_string::escape_extra<Q>(value);
      });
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
    const std::vector<std::string>& keys = table.rows.keys();
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      if (o.stopped()) return;
      if (!first) o.piece<Q, ",">();
      first = false;
      o.piece<Q, "{">();
      bool first_cell = true;
      const auto cell = [&](std::string_view key, std::string_view value) {
        if (!first_cell) o.piece<Q, ",">();
        first_cell = false;
        o.string<Q>(key);
        o.piece<Q, ":">();
        o.string<Q>(value);
      };
      table.rows.visit(
          r, [&](TableRows::Position p, std::string_view value) { cell(keys[p], value); }, cell);
      o.piece<Q, "}">();
    }
    o.piece<Q, "]}">();
  }
  o.piece<Q, "}">();
}


}  // namespace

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
  // A small workspace gets a buffer of its own size: the buffer is made
  // anew, filled, for every save.
  Output o(buffer, std::min(buffer_size, estimate_json_size<Quoting::kText>(workspace)), sink);
  write_workspace<Quoting::kText>(o, workspace);
  return o.flush();
}

void append_workspace_json_literal(std::string& out, const Workspace& workspace) {
  Output o(out, estimate_json_size<Quoting::kLiteral>(workspace));
  o.quote();
  write_workspace<Quoting::kLiteral>(o, workspace);
  o.quote();
}

}  // namespace tavin
