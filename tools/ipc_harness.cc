// tavindb-ipc-harness: the real set-up step and dispatcher without a window,
// for tests that drive commands the way the page does.
//
// One JSON object per line on standard input, one answer per line on
// standard output:
//   {"cmd": NAME, "args": VALUE}   -> {"ok": RESULT} or {"err": TEXT}
//   {"dialog": [PATH_OR_NULL, ...]} queues answers for the next open-file
//                                    dialogs (null cancels; so does an
//                                    empty queue)            -> {"ok": null}
//   {"window": null}               -> {"ok": {"minimized": N, "maximized": B,
//                                              "closed": B, "drags": N}}
//   {"lastDialogFilter": null}     -> {"ok": {"name": .., "extensions": [..]}}
//                                    or {"ok": null} before any dialog
//   {"commands": null}             -> {"ok": [NAME, ...]}, the command table
// The program's own progress lines ("TavinDB: ...") share standard output,
// so a reader tells answers (starting with '{') from them by the first
// character. A set-up failure is reported on standard error with exit
// status 101, as the application does.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/json_string.h"
#include "commands/app_handle.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "main/setup.h"
#include "support/fake_host.h"

namespace tavin {
namespace {

using nlohmann::json;

using testing::RecordingWindow;
using testing::ScriptedApp;

std::string ok_line(std::string_view result_json) {
  std::string out = "{\"ok\":";
  out += result_json;
  out += '}';
  return out;
}

std::string err_line(std::string_view text) {
  std::string out = "{\"err\":";
  append_json_string(out, text);
  out += '}';
  return out;
}

std::string window_json(const RecordingWindow& w) {
  return "{\"minimized\":" + std::to_string(w.count("minimize")) +
         ",\"maximized\":" + (w.maximized.value_or(false) ? "true" : "false") +
         ",\"closed\":" + (w.count("close") > 0 ? "true" : "false") + ",\"drags\":" + std::to_string(w.count("drag")) +
         "}";
}

std::string command_names_json() {
  std::string out = "[";
  for (const CommandSpec& spec : command_table()) {
    if (out.size() > 1) out += ',';
    append_json_string(out, spec.name);
  }
  return out + "]";
}

std::string filter_json(const std::vector<FileFilter>& shown) {
  if (shown.empty()) return "null";
  const FileFilter& filter = shown.back();
  std::string out = "{\"name\":";
  append_json_string(out, filter.name);
  out += ",\"extensions\":[";
  for (std::size_t i = 0; i < filter.extensions.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, filter.extensions[i]);
  }
  out += "]}";
  return out;
}

class Harness {
 public:
  Harness(AppState& state, ScriptedApp& app) : app_(app), context_{state, app, window_} {
    // The page sees the window's state change, as it would in the host.
    window_.follows_requests = true;
  }

  std::string answer(const std::string& line) {
    const json request = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object()) return err_line("harness: a request is one JSON object per line");
    if (request.contains("cmd")) {
      const CommandReply reply = handle_bridge_message(context_, line);
      return reply.ok ? ok_line(reply.payload) : err_line(reply.payload);
    }
    if (const auto dialog = request.find("dialog"); dialog != request.end()) {
      if (!dialog->is_array()) return err_line("harness: \"dialog\" takes a list of paths and nulls");
      for (const json& entry : *dialog) {
        if (!entry.is_string() && !entry.is_null()) {
          return err_line("harness: \"dialog\" takes a list of paths and nulls");
        }
      }
      for (const json& entry : *dialog) {
        // null cancels, as an empty queue does.
        DialogChoice choice;
        if (entry.is_string()) choice = {DialogChoice::Kind::kPath, entry.get<std::string>()};
        app_.choices.push_back(std::move(choice));
      }
      return ok_line("null");
    }
    if (request.contains("window")) return ok_line(window_json(window_));
    if (request.contains("lastDialogFilter")) return ok_line(filter_json(app_.filters_shown));
    if (request.contains("commands")) return ok_line(command_names_json());
    return err_line("harness: unknown request");
  }

 private:
  ScriptedApp& app_;
  RecordingWindow window_;
  CommandContext context_;
};

int run() {
  // As the program does: a save past the file-size limit fails, it does not end the process.
  ignore_file_size_signal();
  ScriptedApp app;
  Result<std::unique_ptr<AppState>> state = setup_application(app);
  if (!state.ok()) {
    std::fflush(stdout);
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", state.error().c_str());
    return 101;
  }
  Harness harness(**state, app);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string out = harness.answer(line) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace tavin

int main() { return tavin::run(); }
