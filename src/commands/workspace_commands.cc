#include "commands/workspace_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "commands/save_or_undo.h"
#include "workspace/sealed_file.h"
#include "workspace/workspace_json.h"
#include "workspace/workspace_names.h"

namespace tavin {

Result<Snapshot> get_ui_data_command(AppState& state, PageCopy page) {
  const auto started = std::chrono::steady_clock::now();
  auto held = state.data.lock();
  if (held->audit_log.empty()) held->audit_log.log_event(kLevelSystem, kEngineStartLine);
  return snapshot_of(*held, page, started);
}

namespace {

// The file a save of `filename` writes: the one a link names, as the save
// follows links. Its temporary files lie beside it.
std::filesystem::path saved_file_of(const std::string& filename) {
  std::error_code ec;
  std::filesystem::path file = std::filesystem::weakly_canonical(filename, ec);
  if (ec || file.empty()) file = filename;
  return file;
}

// Removes what saves cut short by a crash left beside the file `filename`:
// the temporary files of workspace files there, and those of this file
// whatever its name ends in.
void remove_abandoned_temporaries_beside(const std::string& filename) {
  const std::filesystem::path file = saved_file_of(filename);
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  remove_abandoned_save_files(folder, file.filename().native());
}

// The answer once another workspace is open: without the memory for the
// snapshot, one whose tables the page fetches again, as the workspace did
// change.
Result<Snapshot> opened_snapshot(HeldData& held, PageCopy page) {
  try {
    return snapshot_of(*held, page, kUnmeasuredLatency);
  } catch (const std::bad_alloc&) {
    held.release();
    return refetch_snapshot();
  }
}

// Reads, decrypts and parses the file holding no lock, then switches to it
// under the data lock, so that a failed load leaves the open workspace
// as it was.
Result<Snapshot> open_workspace_file(AppState& state, std::string filename, PageCopy page) {
  // Start-up clears only the data folder: a file opened from elsewhere
  // would keep what a crash mid-save left beside it for ever. (A name with
  // a NUL byte would be cut short at the system calls.)
  if (filename.find('\0') == std::string::npos) remove_abandoned_temporaries_beside(filename);
  // Opening the file already open reloads it under the lock held for it.
  const std::optional<FileId> held_file = state.data.lock()->workspace.file_lock.file();
  Result<LoadedWorkspace> loaded = lock_and_load_workspace_file(std::move(filename), held_file);
  if (!loaded) return std::move(loaded).take_error();
  auto held = state.data.lock();
  held->workspace.adopt(std::move(loaded).value(), held->audit_log);
  return opened_snapshot(held, page);
}

}  // namespace

Result<Snapshot> select_db_command(AppState& state, const std::string& filename,
                                   PageCopy page) {
  Result<std::filesystem::path> path = [&] {
    auto held = state.data.lock();
    return workspace_path_for_name(held->data_folder, filename);
  }();
  if (!path) return std::move(path).take_error();
  return open_workspace_file(state, path_to_text(*path), page);
}

Result<Snapshot> browse_and_open_db_command(AppHandle& app, AppState& state, PageCopy page) {
  // The dialog blocks; holding the data lock meanwhile would gain nothing.
  Result<std::filesystem::path> path =
      picked_path(app.open_file_dialog(FileFilter{std::string(kWorkspaceFilterName), {"tdb"}}));
  if (!path) return std::move(path).take_error();
  return open_workspace_file(state, path_to_text(*path), page);
}

Result<Snapshot> create_new_db_file_command(AppState& state, const std::string& filename,
                                            PageCopy page) {
  auto held = state.data.lock();
  Result<std::filesystem::path> path = workspace_path_for_name(held->data_folder, filename);
  if (!path) return std::move(path).take_error();
  std::string path_text = path_to_text(*path);

  // The new file appears holding the sealed empty workspace, or not at all:
  // an empty file left by a crash could be neither opened nor created again.
  // Never touches a file or link that is already there.
  // The workspace folder is the program's own, made at start-up; one that
  // went missing since is reported, not made again here.
  const std::string failed = "Failed to create database " + path_text + ": ";
  FileVersion created_version;
  FileLock created_lock;
  if (Status created = create_sealed_file(*path, SealedFileWords{failed, std::nullopt, failed},
                                          workspace_to_json(Workspace{}), created_version,
                                          workspace_file_locks_on() ? &created_lock : nullptr);
      !created) {
    return std::move(created).take_error();
  }
  const auto remove_new_file = [&] { ::unlink(path->c_str()); };

  if (!held->workspace.filename.empty()) {
    Status saved = ok_status();
    try {
      saved = held->workspace.save_to_file();
    } catch (const std::bad_alloc&) {
      remove_new_file();
      throw;
    }
    if (!saved) {
      remove_new_file();
      return std::move(saved).take_error();
    }
  }

  WorkspaceState& workspace = held->workspace;
  std::string previous_filename;
  Workspace previous_tables;
  FileVersion previous_version;
  FileLock previous_lock;
  Status switched = save_workspace_or_undo(
      held,
      [&] {
        previous_filename = std::exchange(workspace.filename, std::move(path_text));
        previous_tables = std::exchange(workspace.tables, Workspace{});
        // The file just created is the version the next save may replace.
        previous_version = std::exchange(workspace.version, std::move(created_version));
        previous_lock = std::exchange(workspace.file_lock, std::move(created_lock));
        return ok_status();
      },
      [&] {
        workspace.filename = std::move(previous_filename);
        workspace.tables = std::move(previous_tables);
        workspace.version = std::move(previous_version);
        workspace.file_lock = std::move(previous_lock);
        remove_new_file();
      });
  if (!switched) return std::move(switched).take_error();
  return opened_snapshot(held, page);
}

}  // namespace tavin
