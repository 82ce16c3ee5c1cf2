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
// A request whose answer throws (out of memory, say) is answered
// {"err": "harness: ..."} all the same, and the next one is served.
// The program's own progress lines ("TavinDB: ...") share standard output,
// so a reader tells answers (starting with '{') from them by the first
// character. A set-up failure is reported on standard error with exit
// status 101, as the application does.
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/json_string.h"
#include "commands/app_handle.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "doubles/fake_host.h"
#include "main/setup.h"

namespace tavin {
namespace {

using nlohmann::json;

using testing::RecordingWindow;
using testing::ScriptedApp;

// One answer: the result's JSON text, or the error text that goes out as a
// JSON string.
struct Answer {
  bool ok = false;
  std::string text;
};

Answer ok_answer(std::string result_json) { return {true, std::move(result_json)}; }
Answer err_answer(std::string text) { return {false, std::move(text)}; }

// Writes the answer line in pieces: a reply can be most of the memory the
// process may have, so it is never copied into a line of its own. Whatever
// can throw (escaping an error text) happens before the first byte goes out,
// so a failure never leaves half a line behind.
void write_answer(std::FILE* out, const Answer& answer) {
  if (answer.ok) {
    std::fputs("{\"ok\":", out);
    std::fwrite(answer.text.data(), 1, answer.text.size(), out);
    std::fputs("}\n", out);
  } else {
    std::string line = "{\"err\":";
    append_json_string(line, answer.text);
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), out);
  }
  std::fflush(out);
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

// The answer line of a request that threw. Out of memory, building even a
// short line may fail again: then the line is a fixed one.
void write_failure(bool writing, std::string_view what) {
  const std::string_view step = writing ? " while writing the reply" : " while answering the request";
  try {
    std::string text = "harness: ";
    text += what;
    text += step;
    write_answer(stdout, err_answer(std::move(text)));
  } catch (...) {
    std::fputs(writing ? "{\"err\":\"harness: out of memory while writing the reply\"}\n"
                       : "{\"err\":\"harness: out of memory while answering the request\"}\n",
               stdout);
    std::fflush(stdout);
  }
}

class Harness {
 public:
  Harness(AppState& state, ScriptedApp& app) : app_(app), context_{state, app, window_} {
    // The page sees the window's state change, as it would in the host.
    window_.follows_requests = true;
  }

  // May throw (out of memory above all); the read loop answers for it.
  Answer answer(const std::string& line) {
    const json request = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object()) return err_answer("harness: a request is one JSON object per line");
    if (request.contains("cmd")) {
      CommandReply reply = handle_bridge_message(context_, line);
      return {reply.ok, std::move(reply.payload)};
    }
    if (const auto dialog = request.find("dialog"); dialog != request.end()) {
      if (!dialog->is_array()) return err_answer("harness: \"dialog\" takes a list of paths and nulls");
      for (const json& entry : *dialog) {
        if (!entry.is_string() && !entry.is_null()) {
          return err_answer("harness: \"dialog\" takes a list of paths and nulls");
        }
      }
      for (const json& entry : *dialog) {
        // null cancels, as an empty queue does.
        DialogChoice choice;
        if (entry.is_string()) choice = {DialogChoice::Kind::kPath, entry.get<std::string>()};
        app_.choices.push_back(std::move(choice));
      }
      return ok_answer("null");
    }
    if (request.contains("window")) return ok_answer(window_json(window_));
    if (request.contains("lastDialogFilter")) return ok_answer(filter_json(app_.filters_shown));
    if (request.contains("commands")) return ok_answer(command_names_json());
    return err_answer("harness: unknown request");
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
    // A request that fails still gets its one answer line and the next one
    // is served: a test reads one line per request.
    bool writing = false;
    try {
      const Answer answer = harness.answer(line);
      writing = true;
      write_answer(stdout, answer);
    } catch (const std::bad_alloc&) {
      write_failure(writing, "out of memory");
    } catch (const std::exception& e) {
      write_failure(writing, e.what());
    } catch (...) {
      write_failure(writing, "unknown exception");
    }
  }
  return 0;
}

}  // namespace
}  // namespace tavin

int main() { return tavin::run(); }
