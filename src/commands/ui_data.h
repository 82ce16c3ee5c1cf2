// The snapshot the page draws from: plain copies, nothing that refers back
// to the shared state. Built here, from the open workspace and the audit
// log, rather than in either owner.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/app_data.h"

namespace tavin {

struct UiData;

// The snapshot's tables: the workspace's JSON text, held either as that text
// or as its JSON string literal written straight from the workspace. The
// snapshot's JSON embeds the literal as it stands, so a refresh writes the
// tables once instead of writing them and then escaping the result. Either
// way it reads and compares as the JSON text.
class TablesJson {
 public:
  TablesJson() = default;
  TablesJson(std::string text) : data_(std::move(text)) {}
  TablesJson(const char* text) : data_(text) {}

  // The literal form, written from the workspace in one pass.
  static TablesJson literal_of(const Workspace& workspace);

  // The workspace's JSON text (unquoted again when held as the literal).
  std::string text() const;

  friend bool operator==(const TablesJson& a, const TablesJson& b);
  friend std::ostream& operator<<(std::ostream& out, const TablesJson& tables);

 private:
  friend std::string to_json(const UiData& data);
  friend std::string to_json(UiData&& data);

  // The literal form stands behind the snapshot JSON's opening, so that
  // the snapshot's JSON can grow in this very buffer without copying it.
  std::string_view literal() const;

  std::string data_;
  bool literal_ = false;
};

struct UiData {
  TablesJson tables_json;  // the whole open workspace as its JSON text
  std::string current_db;   // full path of the open file; "" when none
  std::vector<std::string> available_dbs;
  std::string engine_latency;
  std::vector<std::string> audit_log;

  bool operator==(const UiData&) const = default;
};

// The latency of a snapshot that measured nothing.
inline constexpr std::string_view kUnmeasuredLatency = "0 ms";

// "{:.2} ms" of the elapsed time in whole microseconds (1234 us -> "1.23 ms").
std::string latency_text(std::chrono::steady_clock::duration elapsed);

// A snapshot of `data` around an already written tables text and latency:
// the open workspace's file name, the listing of its data folder and the
// audit log.
UiData make_ui_data(const AppData& data, TablesJson tables_json, std::string engine_latency);

// How a snapshot's JSON writes a string.
using StringWriter = void (*)(std::string& out, std::string_view text);

// The members after the tables, from ",\"current_db\":" to the closing
// brace, each string written by `append_string`.
void append_snapshot_rest(std::string& out, const UiData& data, StringWriter append_string);

// Compact JSON with the five members in field order; tables_json travels as
// a JSON string. The second form takes over the tables' buffer.
std::string to_json(const UiData& data);
std::string to_json(UiData&& data);

}  // namespace tavin
