// Stand-ins for the window host in tests, benchmarks and the command
// harness: windows that do nothing or write down what they were asked, and
// application handles with scripted dialogs or none. No test framework in
// here: the harness program includes it too.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/app_state.h"

namespace tavin::testing {

class IdleWindow : public AppWindow {
 public:
  void minimize() override {}
  std::optional<bool> is_maximized() override { return false; }
  void maximize() override {}
  void unmaximize() override {}
  void request_close() override {}
  void start_dragging() override {}
};

// A window that writes down what it was asked to do. Its answer to "is it
// maximised" stays as set, unless it follows the requests as a real one does.
class RecordingWindow : public AppWindow {
 public:
  std::optional<bool> maximized = false;  // nothing: the question fails
  bool follows_requests = false;
  std::vector<std::string> ops;

  void minimize() override { ops.push_back("minimize"); }
  std::optional<bool> is_maximized() override { return maximized; }
  void maximize() override {
    ops.push_back("maximize");
    if (follows_requests) maximized = true;
  }
  void unmaximize() override {
    ops.push_back("unmaximize");
    if (follows_requests) maximized = false;
  }
  void request_close() override { ops.push_back("close"); }
  void start_dragging() override { ops.push_back("drag"); }

  std::size_t count(std::string_view op) const { return std::count(ops.begin(), ops.end(), op); }
};

// Every dialog is cancelled; the data folder cannot be resolved.
class NoApp : public AppHandle {
 public:
  DialogChoice open_file_dialog(const FileFilter&) override { return {}; }
  Result<std::filesystem::path> app_data_dir() override { return make_error("unknown path"); }
};

// Answers the scripted dialog choices in order, then cancels, and writes
// down each filter it showed. The data folder is the host's own rule unless
// `data_dir` says otherwise (a folder or a failure). With `state` set, it
// checks from another thread while "open" that the data lock is free.
class ScriptedApp : public AppHandle {
 public:
  ScriptedApp() = default;
  explicit ScriptedApp(Result<std::filesystem::path> dir) : data_dir(std::move(dir)) {}

  std::deque<DialogChoice> choices;
  std::vector<FileFilter> filters_shown;
  std::optional<Result<std::filesystem::path>> data_dir;
  AppState* state = nullptr;
  bool lock_was_free = true;

  DialogChoice open_file_dialog(const FileFilter& filter) override {
    filters_shown.push_back(filter);
    if (state) {
      // Kept in a member: if the lock is held, the probe finishes only once
      // the command lets go of it, after this call has returned.
      probes_.push_back(std::async(std::launch::async, [s = state] { auto held = s->data.lock(); }));
      lock_was_free = lock_was_free && probes_.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
    if (choices.empty()) return DialogChoice{};
    DialogChoice next = choices.front();
    choices.pop_front();
    return next;
  }
  Result<std::filesystem::path> app_data_dir() override { return data_dir ? *data_dir : default_app_data_dir(); }

 private:
  std::vector<std::future<void>> probes_;
};

}  // namespace tavin::testing
