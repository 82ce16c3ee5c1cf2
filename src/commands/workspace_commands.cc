#include "commands/workspace_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "workspace/container.h"
#include "workspace/workspace_json.h"
#include "workspace/workspace_names.h"

namespace tavin {

Result<Snapshot> get_ui_data_command(AppState& state, PageCopy page,
                                     const std::optional<std::string>& rows_table,
                                     std::optional<std::uint64_t> rows_from) {
  const auto started = std::chrono::steady_clock::now();
  auto db = state.db.lock();
  if (db->audit_log.empty()) db->log_event(kLevelSystem, kEngineStartLine);
  Snapshot snapshot = snapshot_tables(*db, PageRequest{page.generation, rows_table, rows_from});
  std::string latency = latency_text(std::chrono::steady_clock::now() - started);
  snapshot.data = make_ui_data(*db, std::move(snapshot.data.tables_json), std::move(latency));
  return snapshot;
}

namespace {

// The folder a save of `filename` writes its temporary files in: beside
// the file a link names, as the save follows links.
std::filesystem::path temporaries_folder_of(const std::string& filename) {
  std::error_code ec;
  std::filesystem::path file = std::filesystem::weakly_canonical(filename, ec);
  if (ec || file.empty()) file = filename;
  std::filesystem::path folder = file.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Reads, decrypts and parses the file holding no lock, then switches to it
// under the database lock, so that a failed load leaves the open workspace
// as it was.
Result<Snapshot> open_workspace_file(AppState& state, std::string filename, PageCopy page) {
  // Start-up clears only the data folder: a file opened from elsewhere
  // would keep what a crash mid-save left beside it for ever. (A name with
  // a NUL byte would be cut short at the system calls.)
  if (filename.find('\0') == std::string::npos) remove_abandoned_temporary_files(temporaries_folder_of(filename));
  Result<LoadedWorkspace> loaded = load_workspace_file(std::move(filename));
  if (!loaded) return std::move(loaded).take_error();
  auto db = state.db.lock();
  db->adopt(std::move(loaded).value());
  return snapshot_of(*db, page, kUnmeasuredLatency);
}

}  // namespace

Result<Snapshot> select_db_command(AppState& state, const std::string& filename,
                                   PageCopy page) {
  Result<std::filesystem::path> path = [&] {
    auto db = state.db.lock();
    return database_path_for_name(db->database_dir, filename);
  }();
  if (!path) return std::move(path).take_error();
  return open_workspace_file(state, path_to_text(*path), page);
}

Result<Snapshot> browse_and_open_db_command(AppHandle& app, AppState& state, PageCopy page) {
  // The dialog blocks; holding the database lock meanwhile would gain nothing.
  const DialogChoice choice = app.open_file_dialog(FileFilter{std::string(kWorkspaceFilterName), {"tdb"}});
  switch (choice.kind) {
    case DialogChoice::Kind::kCancelled:
      return make_error(kDialogCancelled);
    case DialogChoice::Kind::kNotAPath:
      return make_error(kDialogNotAPath);
    case DialogChoice::Kind::kPath:
      break;
  }
  return open_workspace_file(state, path_to_text(choice.path), page);
}

Result<Snapshot> create_new_db_file_command(AppState& state, const std::string& filename,
                                            PageCopy page) {
  auto db = state.db.lock();
  Result<std::filesystem::path> path = database_path_for_name(db->database_dir, filename);
  if (!path) return std::move(path).take_error();
  std::string path_text = path_to_text(*path);

  // The new file appears holding the sealed empty workspace, or not at all:
  // an empty file left by a crash could be neither opened nor created again.
  // Never touches a file or link that is already there.
  Result<std::string> sealed = encrypt_data(workspace_to_json(Workspace{}));
  if (!sealed) return make_error("Failed to create database " + path_text + ": " + sealed.error());
  FileVersion created_version;
  WriteWatch watch;
  watch.written = &created_version;
  if (Status created = create_file_atomically(*path, *sealed, watch); !created) {
    return make_error("Failed to create database " + path_text + ": " + created.error());
  }
  const auto remove_new_file = [&] { ::unlink(path->c_str()); };

  if (!db->filename.empty()) {
    if (Status saved = db->save_tdb_format(); !saved) {
      remove_new_file();
      return std::move(saved).take_error();
    }
  }

  std::string previous_filename = std::exchange(db->filename, std::move(path_text));
  Workspace previous_tables = std::exchange(db->tables, Workspace{});
  // The file just created is the version the next save may replace.
  FileVersion previous_version = std::exchange(db->workspace_version, std::move(created_version));
  if (Status saved = db->save_tdb_format(); !saved) {
    db->filename = std::move(previous_filename);
    db->tables = std::move(previous_tables);
    db->workspace_version = std::move(previous_version);
    remove_new_file();
    return std::move(saved).take_error();
  }
  return snapshot_of(*db, page, kUnmeasuredLatency);
}

}  // namespace tavin
