/*
 * Builds the snapshot the page draws from out of the database state, and writes it as compact JSON
 * with its five fields in order.
 */
#include "workspace/ui_data.h"

#include <cstdio>

#include "workspace/workspace_json.h"
#include "workspace/workspace_names.h"

namespace tavin {

namespace {

// Each item is escaped by append_json_string; an empty list gives [].
void append_string_array(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

}  // namespace

std::string latency_text(std::chrono::steady_clock::duration elapsed) {
  // The duration is cut to whole microseconds first, so any finer part never shows.
  const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  char buffer[64];
  // 1234 us / 1000 = 1.234, printed with two decimals as "1.23 ms".
  std::snprintf(buffer, sizeof buffer, "%.2f ms", static_cast<double>(micros) / 1000.0);
  return buffer;
}

UiData make_ui_data(const TavinDatabase& db, std::string tables_json, std::string engine_latency) {
  // The two written texts are moved in, the file name and audit log are copied from db, and the
  // folder listing is read at this call.
  return UiData{std::move(tables_json), db.filename, get_all_tdb_files(db.database_dir), std::move(engine_latency),
                db.audit_log};
}

UiData get_ui_data(const TavinDatabase& db) {
  return make_ui_data(db, workspace_to_json(db.tables), std::string(kUnmeasuredLatency));
}

std::string to_json(const UiData& data) {
  // No reserve: the string writer sizes for the tables text itself, and a
  // larger guess only pushes big snapshots into fresh, page-faulting memory.
  std::string out;
  out += "{\"tables_json\":";
  // tables_json is already JSON text, but it goes in escaped as a string, so a reader gets it back
  // as text to parse on its own.
  append_json_string(out, data.tables_json);
  out += ",\"current_db\":";
  append_json_string(out, data.current_db);
  out += ",\"available_dbs\":";
  append_string_array(out, data.available_dbs);
  out += ",\"engine_latency\":";
  append_json_string(out, data.engine_latency);
  out += ",\"audit_log\":";
  append_string_array(out, data.audit_log);
  out += '}';
  return out;
}

}  // namespace tavin
