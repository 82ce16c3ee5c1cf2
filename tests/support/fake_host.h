// Stand-ins for the window host in tests and benchmarks: a window that does
// nothing and an application handle with no dialog and no data folder.
#pragma once

#include <optional>

#include "commands/app_handle.h"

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

// Every dialog is cancelled; the data folder cannot be resolved.
class NoApp : public AppHandle {
 public:
  DialogChoice open_file_dialog(const FileFilter&) override { return {}; }
  Result<std::filesystem::path> app_data_dir() override { return make_error("unknown path"); }
};

}  // namespace tavin::testing
