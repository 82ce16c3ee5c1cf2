// What the command layer needs of the window host, as plain C++: the host
// implements these over GTK and WebKit, the command harness and the tests
// with fakes. Nothing here may include GTK or WebKit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "workspace/app_folders.h"

namespace tavin {

// One named filter of the open-file dialog, e.g. "TavinDB Encrypted File"
// with {"tdb"}.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// What the user picked in the open-file dialog.
struct DialogChoice {
  enum class Kind { kCancelled, kPath, kNotAPath };
  Kind kind = Kind::kCancelled;
  std::filesystem::path path;  // set when kind is kPath
};

// The application handle: the host's services that commands may use.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Shows the open-file dialog (no title, start folder or parent) and blocks
  // until it closes.
  virtual DialogChoice open_file_dialog(const FileFilter& filter) = 0;
  // The per-user application-data folder (data_dir_for the application's
  // identifier), or the host's error text. Start-up asks it once; from then
  // on the state holds it (AppState::data_folder).
  virtual Result<std::filesystem::path> app_data_dir() = 0;
};

// The calling window.
class AppWindow {
 public:
  virtual ~AppWindow() = default;
  virtual void minimize() = 0;
  // Whether the window is maximised; nothing when the question fails.
  virtual std::optional<bool> is_maximized() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  // Queues the close on the event loop; the window closes after the reply.
  virtual void request_close() = 0;
  // Starts the system's move of the window with the mouse.
  virtual void start_dragging() = 0;
};

}  // namespace tavin
