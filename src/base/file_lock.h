// An exclusive lock on one file for as long as an object holds it: what
// keeps a second program off a data folder, or off a workspace file, that
// one is working in.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace tavin {

// Which file a name leads to.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// Holds an flock(2) lock on an open file until it is destroyed or the
// process ends, whichever comes first: the system lets go of it for a
// process that dies. The descriptor is closed on exec, so programs started
// from here never hold the lock too.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return fd_ >= 0; }
  // The file the lock is on; none when no lock is held.
  std::optional<FileId> file() const;

 private:
  friend struct LockAttempt;
  friend struct ExistingFileLock;
  friend Result<FileLock> lock_new_file(const std::filesystem::path& path);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

inline constexpr std::string_view kForeignLockFileKinds =
    "a link, a folder, a device or a second name of another file";

// One try at taking a file's lock.
struct LockAttempt {
  FileLock lock;     // held when the lock was taken
  pid_t holder = 0;  // when not: the process id the holder wrote, 0 when none can be read

  // Opens `path` (created with mode 0600 when missing) and takes its lock
  // without waiting, writing this process's id into it in place of what was
  // there, when that was empty or an id. A lock held elsewhere, by another
  // process or another open of the file in this one, gives an attempt
  // without the lock. Something at `path` that is not a regular file with
  // no other name (a link, a folder, a device, a hard link) is neither
  // opened for writing nor written: "the lock file PATH is not a file of its
  // own (kForeignLockFileKinds); remove it and start again". Any other
  // failure is the system's text.
  static Result<LockAttempt> take(const std::filesystem::path& path);
};

// One try at taking the lock of a file that others write, such as a
// workspace file: the file is opened for reading only, following links,
// and never created, cut or written.
struct ExistingFileLock {
  enum class Outcome {
    kTaken,          // `lock` holds it
    kHeldHere,       // `path` leads to the file `held_here` names: its holder has it already
    kHeldElsewhere,  // another open of the file holds it: another program, or another holder here
    kNone,           // nothing to lock: no such file, not a regular file, or one that cannot be
                     // opened or locked (a file system without locks); reading it will tell
  };
  Outcome outcome = Outcome::kNone;
  FileLock lock;

  static ExistingFileLock take(const std::filesystem::path& path, std::optional<FileId> held_here);
};

// Locks the file just written at `path`, one nobody else knows of yet
// (a save's temporary file), before it takes its final name, so that the
// name never leads to an unlocked file. A link is not followed. The error is
// the system's text; on a file system without locks the answer holds none.
Result<FileLock> lock_new_file(const std::filesystem::path& path);

}  // namespace tavin
