#include "workspace/database.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <iostream>
#include <new>
#include <utility>

#include "base/file_io.h"
#include "base/text.h"
#include "workspace/container.h"
#include "workspace/sealed_file.h"
#include "workspace/workspace_json.h"
#include "workspace/workspace_names.h"

namespace tavin {

namespace {

// Progress lines go out at once: the process may be ended at any moment.
void print_progress(const std::string& line) { std::cout << "TavinDB: " << line << std::endl; }

std::string local_clock_text() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  char text[16] = "00:00:00";
  if (::localtime_r(&now, &parts) != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

}  // namespace

std::string workspace_changed_text(std::string_view filename) {
  std::string text = "The workspace file ";
  text += filename;
  text += " was changed by another program since it was opened; reopen it to see the changes. "
          "Your change was not saved.";
  return text;
}

Result<TavinDatabase> TavinDatabase::create(std::string filename, std::filesystem::path database_dir,
                                            std::filesystem::path users_file) {
  TavinDatabase db;
  db.filename = std::move(filename);
  db.database_dir = std::move(database_dir);
  db.users_file = std::move(users_file);
  if (!db.filename.empty()) {
    if (Status loaded = db.load_tdb_format(); !loaded.ok()) return std::move(loaded).take_error();
  }
  return db;
}

namespace {

Result<LoadedWorkspace> load_workspace_file_as_memory_allows(const std::string& filename) {
  // The account store is sealed like a workspace but is none. Its bare name
  // is refused in any letter case, as the workspace names refuse it.
  if (equals_ignore_ascii_case(filename, kUsersStoreFileName)) {
    return make_error("The user-account store is not a workspace database.");
  }

  LoadedWorkspace loaded;
  struct stat info {};
  if (const int errnum = inspect_path(filename, info); errnum != 0) {
    if (!reports_missing(errnum)) {
      return make_error("Could not inspect database " + filename + ": " + os_error_text(errnum));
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
    return make_error("Database " + filename + " is empty and was not opened. The file has been preserved.");
  }

  Result<std::string> plaintext = read_sealed_file(filename, "database", filename, loaded.version);
  if (!plaintext.ok()) return std::move(plaintext).take_error();

  Result<Workspace> workspace = workspace_from_json(plaintext.value());
  if (!workspace.ok()) {
    return make_error("Database " + filename + " contains invalid data: " + workspace.error() +
                      ". The file has been preserved.");
  }

  loaded.tables = std::move(workspace).value();
  loaded.progress_line = "Successfully decrypted and loaded database structure from " + filename + ".";
  loaded.audit_level = kLevelSuccess;
  loaded.audit_message = "AES-256 Crypto Shield verified and unsealed datastore vault: '" + filename + "'";
  loaded.filename = filename;
  return loaded;
}

}  // namespace

Result<LoadedWorkspace> load_workspace_file(std::string filename) {
  // Any step may run out of memory on a large file; the reader's own buffer
  // answers that in its own words, the rest here.
  try {
    return load_workspace_file_as_memory_allows(filename);
  } catch (const std::bad_alloc&) {
    return make_error("Not enough memory to open " + filename + ": the file is too large for the memory available.");
  }
}

Status TavinDatabase::load_tdb_format() {
  Result<LoadedWorkspace> loaded = load_workspace_file(filename);
  if (!loaded.ok()) return std::move(loaded).take_error();
  adopt(std::move(loaded).value());
  return ok_status();
}

Status TavinDatabase::save_tdb_format() {
  changes.note_change();
  // The JSON text goes through the cipher into the temporary file a buffer
  // at a time: neither the text nor the container is ever held whole, so a
  // large workspace costs no file-sized buffers to map, fill and fault in.
  Result<ContainerSealer> sealer = ContainerSealer::start();
  if (!sealer.ok()) return make_error("Failed to encrypt database " + filename + ": " + sealer.error());

  // A NUL byte would cut the name short at the system call: refuse it before
  // any folder is made.
  if (filename.find('\0') != std::string::npos) {
    return make_error("Failed to save database " + filename + ": " + os_error_text(EINVAL));
  }
  const std::filesystem::path target(filename);
  const std::filesystem::path dir = target.parent_path();
  if (!dir.empty()) {
    if (Status made = tavin::create_directories(dir); !made.ok()) {
      return make_error("Failed to create database directory: " + made.error());
    }
  }

  bool sealing_failed = false;
  bool changed_elsewhere = false;
  FileVersion written_version;
  WriteWatch watch;
  watch.written = &written_version;
  // Checked once the new content is ready, just before it takes the name.
  // A file removed meanwhile holds nobody's work: it is written again.
  watch.before_naming = [&]() -> Status {
    Result<FileVersion> now = file_version_of(target);
    if (!now.ok()) return std::move(now).take_error();
    if (!now->exists || *now == workspace_version) return ok_status();
    changed_elsewhere = true;
    return make_error(workspace_changed_text(filename));
  };
  Status written = replace_file_atomically_streamed(target, [&](ContentWriter& file) -> Status {
    Status outcome = ok_status();
    const auto pass_on = [&](Result<std::string_view> bytes) {
      if (!bytes.ok()) {
        sealing_failed = true;
        outcome = std::move(bytes).take_error();
        return false;
      }
      outcome = file.write(*bytes);
      return outcome.ok();
    };
    // The writer cannot fail for this model; only the sealer or the file
    // can stop it.
    const bool whole = write_workspace_json(tables, kSaveBufferSize, [&](std::string_view piece) {
      // A string larger than the buffer comes as one piece; the cipher
      // still takes it a buffer at a time.
      for (std::size_t at = 0; at < piece.size(); at += kSaveBufferSize) {
        if (!pass_on(sealer->seal(piece.substr(at, kSaveBufferSize)))) return false;
      }
      return true;
    });
    if (whole) pass_on(sealer->finish());
    return outcome;
  }, watch);
  if (!written.ok()) {
    if (changed_elsewhere) return written;
    return make_error((sealing_failed ? "Failed to encrypt database " : "Failed to save database ") + filename +
                      ": " + written.error());
  }

  workspace_version = std::move(written_version);
  print_progress("Successfully saved and encrypted database structure to " + filename + ".");
  return ok_status();
}

Status TavinDatabase::open_db(std::string new_filename) {
  // Nothing is changed before the load has succeeded, so there is nothing
  // to put back when it fails.
  Result<LoadedWorkspace> loaded = load_workspace_file(std::move(new_filename));
  if (!loaded.ok()) return std::move(loaded).take_error();
  adopt(std::move(loaded).value());
  return ok_status();
}

void TavinDatabase::adopt(LoadedWorkspace loaded) {
  changes.note_change();
  filename = std::move(loaded.filename);
  tables = std::move(loaded.tables);
  workspace_version = std::move(loaded.version);
  print_progress(loaded.progress_line);
  log_event(loaded.audit_level, loaded.audit_message);
}

void TavinDatabase::log_event(std::string_view level, std::string_view message) {
  if (message == last_logged_msg) return;
  std::string line = "[" + local_clock_text() + "] ";
  line += level;
  line += ": ";
  line += message;
  audit_log.push_back(std::move(line));
  // After the line is in: a line lost for want of memory is no repeat.
  last_logged_msg = message;
  if (audit_log.size() > kAuditLogLimit) audit_log.erase(audit_log.begin());
}

}  // namespace tavin
