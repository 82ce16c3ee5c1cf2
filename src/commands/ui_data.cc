/*
 * Builds the page's snapshot and writes it as compact JSON. TablesJson holds the workspace either
 * as plain JSON text or as a ready JSON string literal placed behind the snapshot's opening member
 * name. to_json puts the tables in first, copying the literal or escaping the text, then
 * append_snapshot_rest writes the other four members. The rvalue to_json takes over the literal's
 * buffer and grows the snapshot in place, and make_ui_data gathers the file name, folder listing
 * and audit lines around given tables.
 */
#include "commands/ui_data.h"

#include <cstdio>
#include <ostream>

#include "base/json_string.h"
#include "workspace/workspace_json.h"
#include "workspace/workspace_names.h"

namespace tavin {

namespace {

constexpr std::string_view kSnapshotHead = "{\"tables_json\":";

// Writes the items as a JSON array through the given writer, with commas only between items; an
// empty vector gives [].
void append_string_array(std::string& out, const std::vector<std::string>& items, StringWriter append_string) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_string(out, items[i]);
  }
  out += ']';
}

// The text inside a literal of the writer. Quoting a JSON text (which holds
// no control characters) escapes only '"' and '\', so every escape is a
// reverse solidus before the character itself.
std::string text_of_literal(std::string_view literal) {
  std::string text;
  text.reserve(literal.size());
  // Drops the surrounding quotes, so the literal "a\"b" yields a"b.
  const std::string_view inner = literal.substr(1, literal.size() - 2);
  std::size_t i = 0;
  // Each step copies up to the next backslash, keeps the one character after it, and resumes two
  // bytes further on.
  for (std::size_t next; (next = inner.find('\\', i)) != std::string_view::npos; i = next + 2) {
    text.append(inner.substr(i, next - i));
    text += inner[next + 1];
  }
  text.append(inner.substr(i));
  return text;
}

// Bytes the snapshot adds after its tables, near enough to size it once.
std::size_t rest_size(const UiData& data) {
  // The fixed 96 covers the member names, quotes, brackets and closing brace (71 bytes when both
  // arrays are empty); each item adds its two quotes and a comma. The extra quarter leaves room
  // for escapes: 10 + 7 bytes and no items give 113, then 141.
  std::size_t n = data.current_db.size() + data.engine_latency.size() + 96;
  for (const std::string& name : data.available_dbs) n += name.size() + 3;
  for (const std::string& line : data.audit_log) n += line.size() + 3;
  return n + n / 4;
}

void append_rest(std::string& out, const UiData& data) { append_snapshot_rest(out, data, &append_json_string); }

}  // namespace

void append_snapshot_rest(std::string& out, const UiData& data, StringWriter append_string) {
  out += ",\"current_db\":";
  append_string(out, data.current_db);
  out += ",\"available_dbs\":";
  append_string_array(out, data.available_dbs, append_string);
  out += ",\"engine_latency\":";
  append_string(out, data.engine_latency);
  out += ",\"audit_log\":";
  append_string_array(out, data.audit_log, append_string);
  out += '}';
}

TablesJson TablesJson::literal_of(const Workspace& workspace) {
  TablesJson tables;
  // The opening goes in first so the literal lands where the snapshot JSON needs it; literal()
  // skips those 15 bytes.
  tables.data_ = kSnapshotHead;
  append_workspace_json_literal(tables.data_, workspace);
  tables.literal_ = true;
  return tables;
}

std::string_view TablesJson::literal() const { return std::string_view(data_).substr(kSnapshotHead.size()); }

std::string TablesJson::text() const { return literal_ ? text_of_literal(literal()) : data_; }

bool operator==(const TablesJson& a, const TablesJson& b) {
  // In the same form the buffers compare directly, as two literals carry the same opening; mixed
  // forms compare as unquoted text.
  if (a.literal_ == b.literal_) return a.data_ == b.data_;
  return a.text() == b.text();
}

std::ostream& operator<<(std::ostream& out, const TablesJson& tables) { return out << tables.text(); }

std::string latency_text(std::chrono::steady_clock::duration elapsed) {
  // Truncated to whole microseconds before dividing, so 1234999 ns prints as 1.23 ms.
  const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f ms", static_cast<double>(micros) / 1000.0);
  return buffer;
}

UiData make_ui_data(const AppData& data, TablesJson tables_json, std::string engine_latency) {
  return UiData{std::move(tables_json), data.workspace.filename, list_workspace_files(data.data_folder),
                std::move(engine_latency), data.audit_log.lines()};
}

std::string to_json(const UiData& data) {
  // Sized once: growing past the tables would copy them again.
  const TablesJson& tables = data.tables_json;
  std::string out;
  // A plain text is escaped here, so it gets 2 bytes for its quotes and an eighth more for
  // escapes: 800 bytes reserve 15 + 900 + 2.
  out.reserve((tables.literal_ ? tables.data_.size() : kSnapshotHead.size() + tables.data_.size() * 9 / 8 + 2) +
              rest_size(data));
  if (tables.literal_) {
    out += tables.data_;
  } else {
    out += kSnapshotHead;
    append_json_string(out, tables.data_);
  }
  append_rest(out, data);
  return out;
}

std::string to_json(UiData&& data) {
  if (!data.tables_json.literal_) return to_json(std::as_const(data));
  // The tables' buffer already opens the snapshot; the rest goes after it.
  std::string out = std::move(data.tables_json.data_);
  // Leaves the moved-from tables as an empty plain text, since with the literal flag still set
  // literal() would ask for a substring beyond the emptied buffer.
  data.tables_json = TablesJson();
  out.reserve(out.size() + rest_size(data));
  append_rest(out, data);
  return out;
}

}  // namespace tavin
