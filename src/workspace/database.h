// The one database state of the process: the open workspace and its file,
// the data folder, the account store and accounts, and the audit log.
// Every operation of the state runs with the database lock held by its
// caller; loading a workspace file needs no lock until it is adopted.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"
#include "workspace/change_log.h"
#include "workspace/model.h"
#include "workspace/user_record.h"

namespace tavin {

// Audit levels.
inline constexpr std::string_view kLevelSystem = "SYSTEM";
inline constexpr std::string_view kLevelSuccess = "SUCCESS";
inline constexpr std::string_view kLevelAccess = "ACCESS";
inline constexpr std::string_view kLevelSecurity = "SECURITY";

inline constexpr std::size_t kAuditLogLimit = 40;

// What a save holds of the workspace's JSON text, and of its ciphertext, at
// a time: large enough that the system calls per byte do not count, small
// enough to be reused from the heap rather than mapped anew for each save.
inline constexpr std::size_t kSaveBufferSize = std::size_t{4} << 20;

// A workspace file read, decrypted and parsed but not yet open, with the
// lines its opening reports. Made without touching the database state, so
// that a load failing in any way (running out of memory included) can
// happen outside the database lock and leave the state as it was.
struct LoadedWorkspace {
  std::string filename;
  Workspace tables;
  std::string progress_line;  // for standard output, after "TavinDB: "
  std::string_view audit_level;
  std::string audit_message;
  FileVersion version;  // of the file read; one that does not exist for a fresh workspace
};

// Loads the workspace file `filename` as load_tdb_format does, changing no
// state and needing no lock: a missing file gives an empty workspace under
// that name.
Result<LoadedWorkspace> load_workspace_file(std::string filename);

// "The workspace file FILENAME was changed by another program since it was
// opened; reopen it to see the changes. Your change was not saved."
std::string workspace_changed_text(std::string_view filename);

struct TavinDatabase {
  Workspace tables;
  std::string filename;  // full path of the open workspace; "" when none
  std::filesystem::path database_dir;
  std::filesystem::path users_file;
  UserMap users;
  std::vector<std::string> audit_log;  // oldest first, at most 40 lines
  std::string last_logged_msg;
  // What changed in the open workspace, for the page's copy of it. Every
  // save and every switch of workspace notes a change here.
  ChangeLog changes;
  // The versions of the open workspace's file and of the account store as
  // this state last read or wrote them. A save over a file that is no
  // longer that version is refused: another program changed it, and
  // writing would throw its change away unseen.
  FileVersion workspace_version;
  FileVersion users_version;

  // Builds the state and loads `filename` when not empty; the accounts stay
  // empty until the account store is read into them (open_database does both).
  static Result<TavinDatabase> create(std::string filename, std::filesystem::path database_dir,
                                      std::filesystem::path users_file);

  Status load_tdb_format();
  // Writes the open workspace to its file, unless the file is there but no
  // longer the version this state last read or wrote: then nothing is
  // written and the answer is workspace_changed_text(filename).
  Status save_tdb_format();
  // Opens `filename` in place of the open workspace; a failed load changes
  // nothing.
  Status open_db(std::string filename);
  // Makes a loaded workspace the open one and writes its progress and audit
  // lines.
  void adopt(LoadedWorkspace loaded);
  void log_event(std::string_view level, std::string_view message);
};

}  // namespace tavin
