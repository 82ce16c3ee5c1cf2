// An exclusive lock on one file for as long as an object holds it: what
// keeps a second program off a data folder that one is working in.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace tavin {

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

 private:
  friend struct LockAttempt;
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

}  // namespace tavin
