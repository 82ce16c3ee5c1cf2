// The snapshot the page draws from: plain copies, nothing that refers back
// to the database state.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "main/command_table.h"
#include "workspace/database.h"

namespace tavin {

struct UiData {
  std::string tables_json;  // the whole open workspace as its JSON text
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

// A snapshot of `db` around an already written tables text and latency:
// the file name, the listing of the data folder and the audit log.
UiData make_ui_data(const TavinDatabase& db, std::string tables_json, std::string engine_latency);

// The plain snapshot: tables written now, latency "0 ms".
UiData get_ui_data(const TavinDatabase& db);

// Compact JSON with the five members in field order; tables_json travels as
// a JSON string.
std::string to_json(const UiData& data);

namespace command_row_detail {
template <>
struct ResultKindOf<UiData> : std::integral_constant<ResultKind, ResultKind::kSnapshot> {};
}  // namespace command_row_detail

}  // namespace tavin
