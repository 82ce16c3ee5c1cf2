#include "workspace/workspace_state.h"

#include <sys/stat.h>

#include <iostream>
#include <new>
#include <utility>

#include "base/file_io.h"
#include "base/text.h"
#include "workspace/sealed_file.h"
#include "workspace/workspace_json.h"
#include "workspace/workspace_names.h"

namespace tavin {

namespace {

// Progress lines go out at once: the process may be ended at any moment.
// Writing a line allocates nothing, so nothing cuts it short.
void print_progress(const std::string& line) { std::cout << "TavinDB: " << line << std::endl; }

// How many ScopedWorkspaceFileLocksOff live (tests only).
int locks_off = 0;

// The same for a line after a save, when nothing may fail any more: `text`
// is the whole line, made before the save.
void print_made_line(const std::string& text) noexcept {
  try {
    std::cout << text << std::flush;
  } catch (...) {
  }
}

}  // namespace

ScopedWorkspaceFileLocksOff::ScopedWorkspaceFileLocksOff() { ++locks_off; }
ScopedWorkspaceFileLocksOff::~ScopedWorkspaceFileLocksOff() { --locks_off; }
bool workspace_file_locks_on() { return locks_off == 0; }

std::string workspace_in_use_text(std::string_view filename) {
  std::string text = "The workspace file ";
  text += filename;
  text += " is open in another TavinDB Studio; close it there first, then open it again.";
  return text;
}

std::string workspace_changed_text(std::string_view filename) {
  std::string text = "The workspace file ";
  text += filename;
  text += " was changed by another program since it was opened; reopen it to see the changes. "
          "Your change was not saved.";
  return text;
}

Result<WorkspaceState> WorkspaceState::create(std::string filename, AuditLog& log) {
  WorkspaceState workspace;
  workspace.filename = std::move(filename);
  if (!workspace.filename.empty()) {
    if (Status loaded = workspace.load_from_file(log); !loaded.ok()) return std::move(loaded).take_error();
  }
  return workspace;
}

namespace {

// With `held_here`, the file's lock is taken once the file is known to be
// one worth reading, before it is read (lock_and_load_workspace_file).
Result<LoadedWorkspace> load_workspace_file_as_memory_allows(const std::string& filename,
                                                              const std::optional<FileId>* held_here) {
  // The account store is sealed like a workspace but is none. Its bare name
  // is refused in any letter case, as the workspace names refuse it.
  if (equals_ignore_ascii_case(filename, kUsersStoreFileName)) {
    return make_error(ErrorKind::kInvalid, "The user-account store is not a workspace database.");
  }

  LoadedWorkspace loaded;
  struct stat info {};
  if (const int errnum = inspect_path(filename, info); errnum != 0) {
    if (!reports_missing(errnum)) {
      return make_error(ErrorKind::kIo, "Could not inspect database " + filename + ": " + os_error_text(errnum));
    }
    loaded.progress_line = "No existing database file found for " + filename + ". Starting with a fresh workspace.";
    loaded.audit_level = kLevelSystem;
    loaded.audit_message = "Initialized new empty secure vault container at '" + filename + "'";
    loaded.filename = filename;
    return loaded;
  }
  // Only a regular file can be empty; the reader refuses anything else in
  // its own words, without blocking on a pipe.
  if (S_ISREG(info.st_mode) && info.st_size == 0) {
    return make_error(ErrorKind::kInvalid,
                      "Database " + filename + " is empty and was not opened. The file has been preserved.");
  }
  if (held_here && workspace_file_locks_on()) {
    ExistingFileLock lock = ExistingFileLock::take(filename, *held_here);
    if (lock.outcome == ExistingFileLock::Outcome::kHeldElsewhere) {
      return make_error(ErrorKind::kConflict, workspace_in_use_text(filename));
    }
    loaded.keeps_held_lock = lock.outcome == ExistingFileLock::Outcome::kHeldHere;
    loaded.lock = std::move(lock.lock);
  }

  Result<std::string> plaintext = read_sealed_file(filename, "database", filename, loaded.version);
  if (!plaintext.ok()) return std::move(plaintext).take_error();

  Result<Workspace> workspace = workspace_from_json(plaintext.value());
  if (!workspace.ok()) {
    return make_error(ErrorKind::kInvalid, "Database " + filename + " contains invalid data: " + workspace.error() +
                                               ". The file has been preserved.");
  }

  loaded.tables = std::move(workspace).value();
  loaded.progress_line = "Successfully decrypted and loaded database structure from " + filename + ".";
  loaded.audit_level = kLevelSuccess;
  loaded.audit_message = "AES-256 Crypto Shield verified and unsealed datastore vault: '" + filename + "'";
  loaded.filename = filename;
  return loaded;
}

Result<LoadedWorkspace> load_workspace_file_locking(const std::string& filename,
                                                    const std::optional<FileId>* held_here) {
  // Any step may run out of memory on a large file; the reader's own buffer
  // answers that in its own words, the rest here.
  try {
    return load_workspace_file_as_memory_allows(filename, held_here);
  } catch (const std::bad_alloc&) {
    return make_error(ErrorKind::kOutOfMemory,
                      "Not enough memory to open " + filename + ": the file is too large for the memory available.");
  }
}

}  // namespace

Result<LoadedWorkspace> load_workspace_file(std::string filename) {
  return load_workspace_file_locking(filename, nullptr);
}

Result<LoadedWorkspace> lock_and_load_workspace_file(std::string filename, std::optional<FileId> held_here) {
  // The name may be given to another file between the lock and the read
  // (by a program that takes no lock): then the lock is on a file that was
  // not read, and both are taken again.
  for (int attempt = 1;; ++attempt) {
    Result<LoadedWorkspace> loaded = load_workspace_file_locking(filename, &held_here);
    if (!loaded.ok()) return loaded;
    const std::optional<FileId> locked = loaded->keeps_held_lock ? held_here : loaded->lock.file();
    const FileVersion& read = loaded->version;
    if (!locked || (read.exists && *locked == FileId{read.device, read.inode})) return loaded;
    if (attempt == 3) {
      return make_error(ErrorKind::kConflict,
                        "The workspace file " + filename + " was replaced while it was being opened; open it again.");
    }
  }
}

Status WorkspaceState::load_from_file(AuditLog& log) {
  Result<LoadedWorkspace> loaded = lock_and_load_workspace_file(filename, file_lock.file());
  if (!loaded.ok()) return std::move(loaded).take_error();
  adopt(std::move(loaded).value(), log);
  return ok_status();
}

Status WorkspaceState::save_to_file() {
  changes.note_change();
  const std::filesystem::path target(filename);
  FileVersion written_version;
  FileLock written_lock;
  WriteWatch watch;
  watch.written = &written_version;
  // The new file is locked before it takes the name.
  if (workspace_file_locks_on()) {
    watch.claim_temporary = [&](const std::filesystem::path& temporary) -> Status {
      Result<FileLock> locked = lock_new_file(temporary);
      if (!locked.ok()) return std::move(locked).take_error();
      written_lock = std::move(locked).value();
      return ok_status();
    };
  }
  // Checked once the new content is ready, just before it takes the name.
  // A file removed meanwhile holds nobody's work: it is written again.
  watch.before_naming = [&]() -> Status {
    Result<FileVersion> now = file_version_of(target);
    if (!now.ok()) return make_error(now.error_kind(), "Failed to save database " + filename + ": " + now.error());
    if (!now->exists || *now == version) return ok_status();
    return make_error(ErrorKind::kConflict, workspace_changed_text(filename));
  };
  // The JSON text goes through the cipher into the temporary file a buffer
  // at a time: neither the text nor the container is ever held whole, so a
  // large workspace costs no file-sized buffers to map, fill and fault in.
  const PlaintextSource json = [&](const PlaintextSink& put) {
    // The writer cannot fail for this model; only the sealer or the file
    // can stop it.
    write_workspace_json(tables, kSaveBufferSize, [&](std::string_view piece) {
      // A string larger than the buffer comes as one piece; the cipher
      // still takes it a buffer at a time.
      for (std::size_t at = 0; at < piece.size(); at += kSaveBufferSize) {
        if (!put(piece.substr(at, kSaveBufferSize))) return false;
      }
      return true;
    });
  };
  const SealedFileWords words{"Failed to encrypt database " + filename + ": ",
                              "Failed to create database directory: ", "Failed to save database " + filename + ": "};
  // Made before the write: once the file is in place nothing may fail, or
  // a saved change would be answered as not saved and put back.
  const std::string saved_line = "TavinDB: Successfully saved and encrypted database structure to " + filename + ".\n";
  if (Status written = write_sealed_file(target, words, json, watch); !written.ok()) return written;

  version = std::move(written_version);
  // The old file has lost its name: its lock guards nothing any more.
  file_lock = std::move(written_lock);
  print_made_line(saved_line);
  return ok_status();
}

void WorkspaceState::adopt(LoadedWorkspace loaded, AuditLog& log) {
  changes.note_change();
  filename = std::move(loaded.filename);
  tables = std::move(loaded.tables);
  version = std::move(loaded.version);
  if (!loaded.keeps_held_lock) file_lock = std::move(loaded.lock);
  print_progress(loaded.progress_line);
  // The workspace is open now: an audit line without the memory to be
  // written is left out, never answered as a failed open.
  try {
    log.log_event(loaded.audit_level, loaded.audit_message);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace tavin
