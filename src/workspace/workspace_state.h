// The open workspace: its tables, its file and that file's version, the
// change log the page's copy follows, and the data folder its names
// resolve in. It belongs to the one shared state (accounts/app_data.h):
// every operation runs with that state's lock held by its caller; loading
// a workspace file needs no lock until it is adopted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/file_lock.h"
#include "base/result.h"
#include "workspace/audit_log.h"
#include "workspace/change_log.h"
#include "workspace/model.h"

namespace tavin {

// What a save holds of the workspace's JSON text, and of its ciphertext, at
// a time: large enough that the system calls per byte do not count, small
// enough to be reused from the heap rather than mapped anew for each save.
inline constexpr std::size_t kSaveBufferSize = std::size_t{4} << 20;

// A workspace file read, decrypted and parsed but not yet open, with the
// lines its opening reports. Made without touching the shared state, so
// that a load failing in any way (running out of memory included) can
// happen outside the state's lock and leave the state as it was.
struct LoadedWorkspace {
  std::string filename;
  Workspace tables;
  std::string progress_line;  // for standard output, after "TavinDB: "
  std::string_view audit_level;
  std::string audit_message;
  FileVersion version;  // of the file read; one that does not exist for a fresh workspace
  // The lock on the file read, when it was taken for opening it; with
  // `keeps_held_lock` the file is the one whose lock the state holds
  // already, and that lock stays.
  FileLock lock;
  bool keeps_held_lock = false;
};

// Loads the workspace file `filename` as load_from_file does, changing no
// state and needing no lock: a missing file gives an empty workspace under
// that name. Takes no file lock: for reading what is on disk.
Result<LoadedWorkspace> load_workspace_file(std::string filename);

// The same for opening the file: first takes its lock, so that no other
// program works on it while it is open. `held_here` is the file whose lock
// the state holds now: opening it again reloads it under that lock. A file
// another program holds is refused, before anything is read, with
// workspace_in_use_text(filename).
Result<LoadedWorkspace> lock_and_load_workspace_file(std::string filename, std::optional<FileId> held_here);

// "The workspace file FILENAME is open in another TavinDB Studio; close it
// there first, then open it again."
std::string workspace_in_use_text(std::string_view filename);

// "The workspace file FILENAME was changed by another program since it was
// opened; reopen it to see the changes. Your change was not saved."
std::string workspace_changed_text(std::string_view filename);

struct WorkspaceState {
  Workspace tables;
  std::string filename;  // full path of the open workspace; "" when none
  // What changed in the open workspace, for the page's copy of it. Every
  // save and every switch of workspace notes a change here.
  ChangeLog changes;
  // The version of the open workspace's file as this state last read or
  // wrote it. A save over a file that is no longer that version is
  // refused: another program changed it, and writing would throw its
  // change away unseen.
  FileVersion version;
  // The lock on the open workspace's file, held from its opening, or from
  // the first save of a workspace opened on a missing file, until another
  // workspace is opened. Each save locks its new file before that takes the
  // name, and lets go of the old one after: the name always leads to a
  // locked file.
  FileLock file_lock;

  // Builds the state and loads `filename` when not empty, its audit line
  // going to `log`.
  static Result<WorkspaceState> create(std::string filename, AuditLog& log);

  // Opens the file `filename` names under its lock and adopts it
  // (lock_and_load_workspace_file, then adopt); on failure the state is as
  // it was.
  Status load_from_file(AuditLog& log);
  // Writes the open workspace to its file, unless the file is there but no
  // longer the version this state last read or wrote: then nothing is
  // written and the answer is workspace_changed_text(filename).
  Status save_to_file();
  // Makes a loaded workspace the open one, with the lock it was loaded
  // under (letting go of the previous file's), prints its progress line and
  // writes its audit line to `log`.
  void adopt(LoadedWorkspace loaded, AuditLog& log);
};

// Tests only: while one lives, workspace files are opened and saved without
// their lock, as by a program that takes none, to show what the version
// check guards by itself.
class ScopedWorkspaceFileLocksOff {
 public:
  ScopedWorkspaceFileLocksOff();
  ~ScopedWorkspaceFileLocksOff();
  ScopedWorkspaceFileLocksOff(const ScopedWorkspaceFileLocksOff&) = delete;
  ScopedWorkspaceFileLocksOff& operator=(const ScopedWorkspaceFileLocksOff&) = delete;
};

// False while a ScopedWorkspaceFileLocksOff lives.
bool workspace_file_locks_on();

}  // namespace tavin
