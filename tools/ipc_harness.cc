// tavindb-ipc-harness: the real set-up step and dispatcher without a window,
// for tests that drive commands the way the page does.
//
// One JSON object per line on standard input, one answer per line on
// standard output:
//   {"cmd": NAME, "args": VALUE}   -> {"ok": RESULT} or {"err": TEXT}
//                                    ({"err": TEXT, "kind": KIND} with
//                                    --error-kinds: KIND as the bridge
//                                    names it, error_kind_name in
//                                    base/result.h)
//   {"dialog": [PATH_OR_NULL, ...]} queues answers for the next open-file
//                                    dialogs (null cancels; so does an
//                                    empty queue)            -> {"ok": null}
//   {"window": null}               -> {"ok": {"minimized": N, "maximized": B,
//                                              "closed": B, "drags": N}}
//   {"lastDialogFilter": null}     -> {"ok": {"name": .., "extensions": [..]}}
//                                    or {"ok": null} before any dialog
//   {"commands": null}             -> {"ok": [NAME, ...]}, the command table
// A request whose answer throws (out of memory, say) is answered
// {"err": "harness: ..."} all the same, and the next one is served; so is
// a line too long to be held in memory, which is read to its end and
// dropped.
// The program's own progress lines ("TavinDB: ...") share standard output,
// so a reader tells answers (starting with '{') from them by the first
// character; an answer always starts a line of its own, even after a
// progress line that was cut short. A set-up failure is reported on standard error with exit
// status 101, as the application does.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
// JSON string, with its kind.
struct Answer {
  bool ok = false;
  std::string text;
  ErrorKind kind = ErrorKind::kInternal;
};

Answer ok_answer(std::string result_json) { return {true, std::move(result_json)}; }
Answer err_answer(std::string text, ErrorKind kind) { return {false, std::move(text), kind}; }

// Whether an error line says its kind (--error-kinds), as the page's
// bridge does; without it the line is the error text alone.
bool g_error_kinds = false;

// Passes what the program writes through std::cout on to standard output,
// noting whether it ended a line, so that an answer never goes on the end
// of a progress line that something cut short. Writes straight through:
// nothing is held back that an answer could overtake.
class LineEndWatch final : public std::streambuf {
 public:
  explicit LineEndWatch(std::FILE* out) : out_(out) {}

  // True when what went out last ends a line (or nothing went out yet).
  bool at_line_start() const { return at_line_start_; }
  void note_line_ended() { at_line_start_ = true; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (std::fputc(c, out_) == EOF) return traits_type::eof();
    at_line_start_ = traits_type::to_char_type(c) == '\n';
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(size), out_);
    if (written > 0) at_line_start_ = data[written - 1] == '\n';
    return static_cast<std::streamsize>(written);
  }
  int sync() override { return std::fflush(out_) == 0 ? 0 : -1; }

 private:
  std::FILE* out_;
  bool at_line_start_ = true;
};

LineEndWatch* g_progress = nullptr;

// Ends a progress line that was cut short, before an answer goes out.
void start_answer_line(std::FILE* out) {
  if (g_progress && !g_progress->at_line_start()) std::fputc('\n', out);
  if (g_progress) g_progress->note_line_ended();
}

// Writes the answer line in pieces: a reply can be most of the memory the
// process may have, so it is never copied into a line of its own. Whatever
// can throw (escaping an error text) happens before the first byte goes out,
// so a failure never leaves half a line behind.
void write_answer(std::FILE* out, const Answer& answer) {
  if (answer.ok) {
    start_answer_line(out);
    std::fputs("{\"ok\":", out);
    std::fwrite(answer.text.data(), 1, answer.text.size(), out);
    std::fputs("}\n", out);
  } else {
    std::string line = "{\"err\":";
    append_json_string(line, answer.text);
    if (g_error_kinds) {
      line += ",\"kind\":";
      append_json_string(line, error_kind_name(answer.kind));
    }
    line += "}\n";
    start_answer_line(out);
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
void write_failure(bool writing, std::string_view what, ErrorKind kind) {
  const std::string_view step = writing ? " while writing the reply" : " while answering the request";
  try {
    std::string text = "harness: ";
    text += what;
    text += step;
    write_answer(stdout, err_answer(std::move(text), kind));
  } catch (...) {
    start_answer_line(stdout);
    std::fputs(writing ? "{\"err\":\"harness: out of memory while writing the reply\""
                       : "{\"err\":\"harness: out of memory while answering the request\"",
               stdout);
    std::fputs(g_error_kinds ? ",\"kind\":\"out_of_memory\"}\n" : "}\n", stdout);
    std::fflush(stdout);
  }
}

// What the harness reads of a request line, without building its tree (a
// tree of a large request would need memory again to be destroyed): which
// of its own keys the object has, and the entries of "dialog".
class RequestReader {
 public:
  bool is_object = false;
  bool has_cmd = false, has_dialog = false, has_window = false, has_filter = false, has_commands = false;
  // "dialog" holds a list of texts and nulls; the last "dialog" stands.
  bool dialog_is_list = false;
  std::vector<std::optional<std::string>> dialog;

  bool null() { return entry(std::nullopt); }
  bool boolean(bool) { return other(); }
  bool number_integer(json::number_integer_t) { return other(); }
  bool number_unsigned(json::number_unsigned_t) { return other(); }
  bool number_float(json::number_float_t, const json::string_t&) { return other(); }
  bool binary(json::binary_t&) { return other(); }
  bool string(json::string_t& value) { return entry(std::move(value)); }
  bool start_object(std::size_t) {
    if (depth_ == 0) is_object = true;
    other();
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 1 && key_ == "dialog") {
      dialog_is_list = true;
      dialog.clear();
      in_dialog_ = true;
    } else {
      other();
    }
    ++depth_;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& key) {
    if (depth_ != 1) return true;
    key_ = std::move(key);
    has_cmd |= key_ == "cmd";
    has_dialog |= key_ == "dialog";
    has_window |= key_ == "window";
    has_filter |= key_ == "lastDialogFilter";
    has_commands |= key_ == "commands";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool entry(std::optional<std::string> value) {
    if (depth_ == 2 && in_dialog_) {
      dialog.push_back(std::move(value));
      return true;
    }
    return other();
  }
  // Any other value: in "dialog" it spoils the list.
  bool other() {
    if (depth_ == 1 && key_ == "dialog") dialog_is_list = false;
    if (depth_ == 2 && in_dialog_) dialog_is_list = false;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 1) in_dialog_ = false;
    return true;
  }

  int depth_ = 0;
  bool in_dialog_ = false;
  std::string key_;
};

class Harness {
 public:
  Harness(AppState& state, ScriptedApp& app) : app_(app), context_{state, app, window_} {
    // The page sees the window's state change, as it would in the host.
    window_.follows_requests = true;
  }

  // May throw (out of memory above all); the read loop answers for it.
  Answer answer(const std::string& line) {
    RequestReader request;
    if (!json::sax_parse(line.begin(), line.end(), &request, nlohmann::detail::input_format_t::json,
                         /*strict=*/true) ||
        !request.is_object) {
      return err_answer("harness: a request is one JSON object per line", ErrorKind::kInvalid);
    }
    if (request.has_cmd) {
      CommandReply reply = handle_bridge_message(context_, line);
      return {reply.ok, std::move(reply.payload), reply.kind};
    }
    if (request.has_dialog) {
      if (!request.dialog_is_list) {
        return err_answer("harness: \"dialog\" takes a list of paths and nulls", ErrorKind::kInvalid);
      }
      for (std::optional<std::string>& entry : request.dialog) {
        // null cancels, as an empty queue does.
        DialogChoice choice;
        if (entry) choice = {DialogChoice::Kind::kPath, std::move(*entry)};
        app_.choices.push_back(std::move(choice));
      }
      return ok_answer("null");
    }
    if (request.has_window) return ok_answer(window_json(window_));
    if (request.has_filter) return ok_answer(filter_json(app_.filters_shown));
    if (request.has_commands) return ok_answer(command_names_json());
    return err_answer("harness: unknown request", ErrorKind::kInvalid);
  }

 private:
  ScriptedApp& app_;
  RecordingWindow window_;
  CommandContext context_;
};

// Reads standard input a line at a time. A line too long for the memory
// left is read to its end and dropped: the caller answers for it and goes
// on with the next line.
class LineReader {
 public:
  enum class Got { kLine, kTooLong, kEnd };

  Got next(std::string& line) {
    line.clear();
    bool dropping = false;
    for (;;) {
      if (at_ == size_ && !fill()) {
        if (dropping) return Got::kTooLong;
        return line.empty() && !partial_ ? Got::kEnd : (partial_ = false, Got::kLine);
      }
      const char* begin = buffer_ + at_;
      const char* end = static_cast<const char*>(std::memchr(begin, '\n', size_ - at_));
      const std::size_t take = static_cast<std::size_t>((end ? end : buffer_ + size_) - begin);
      if (!dropping) {
        try {
          line.append(begin, take);
          partial_ = true;
        } catch (const std::bad_alloc&) {
          // Give the memory back at once, then skip to the line's end.
          std::string().swap(line);
          dropping = true;
          partial_ = false;
        }
      }
      at_ += take;
      if (end) {
        ++at_;
        partial_ = false;
        return dropping ? Got::kTooLong : Got::kLine;
      }
    }
  }

 private:
  bool fill() {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at_ = 0;
      size_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  char buffer_[1 << 16];
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  bool partial_ = false;  // the line so far holds bytes not yet handed out
};

int run() {
  // As the program does: a save past the file-size limit fails, it does not end the process.
  ignore_file_size_signal();
  // The progress lines the program writes go through the watch, so that
  // an answer never joins the end of one. std::cout gets its own buffer
  // back before the watch goes: it is flushed once more at exit.
  LineEndWatch progress(stdout);
  struct Watched {
    std::streambuf* previous;
    ~Watched() {
      std::cout.rdbuf(previous);
      g_progress = nullptr;
    }
  } watched{std::cout.rdbuf(&progress)};
  g_progress = &progress;
  ScriptedApp app;
  Result<std::unique_ptr<AppState>> state = setup_application(app);
  if (!state.ok()) {
    std::fflush(stdout);
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", state.error().c_str());
    return 101;
  }
  Harness harness(**state, app);
  LineReader reader;
  std::string line;
  for (LineReader::Got got; (got = reader.next(line)) != LineReader::Got::kEnd;) {
    if (got == LineReader::Got::kTooLong) {
      // Fixed, so that it needs no memory: there was none for the line.
      start_answer_line(stdout);
      std::fputs("{\"err\":\"harness: the request line is too long for the memory available; it was dropped\"", stdout);
      std::fputs(g_error_kinds ? ",\"kind\":\"out_of_memory\"}\n" : "}\n", stdout);
      std::fflush(stdout);
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // A request that fails still gets its one answer line and the next one
    // is served: a test reads one line per request.
    bool writing = false;
    try {
      const Answer answer = harness.answer(line);
      writing = true;
      write_answer(stdout, answer);
    } catch (const std::bad_alloc&) {
      write_failure(writing, "out of memory", ErrorKind::kOutOfMemory);
    } catch (const std::exception& e) {
      write_failure(writing, e.what(), ErrorKind::kInternal);
    } catch (...) {
      write_failure(writing, "unknown exception", ErrorKind::kInternal);
    }
  }
  return 0;
}

}  // namespace
}  // namespace tavin

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--error-kinds") {
      std::fprintf(stderr, "usage: %s [--error-kinds]\n", argv[0]);
      return 2;
    }
    tavin::g_error_kinds = true;
  }
  return tavin::run();
}
