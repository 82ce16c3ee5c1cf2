#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <utility>

#include "base/file_io.h"

namespace tavin {

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the only descriptor of the open file lets go of the lock.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileId> FileLock::file() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

namespace {

// The process id at the start of the lock file's text, or 0.
pid_t written_holder(int fd) {
  char text[32];
  ssize_t got = -1;
  do {
    got = ::pread(fd, text, sizeof text, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return 0;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text, text + got, pid);
  return ec == std::errc() && pid > 0 ? pid : 0;
}

}  // namespace

namespace {

std::string foreign_lock_file_text(const std::filesystem::path& path) {
  return "the lock file " + path_to_text(path) + " is not a file of its own (" + std::string(kForeignLockFileKinds) +
         "); remove it and start again";
}

// A regular file with no other name: one that only this lock uses.
bool is_own_file(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink == 1; }

// Empty, or the process id a lock taken here wrote: what may be rewritten.
bool holds_only_an_id(int fd, const struct stat& info) {
  if (info.st_size == 0) return true;
  if (info.st_size > 24) return false;
  char text[24];
  ssize_t got = -1;
  do {
    got = ::pread(fd, text, sizeof text, 0);
  } while (got < 0 && errno == EINTR);
  if (got != info.st_size) return false;
  for (ssize_t i = 0; i < got; ++i) {
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] == '\n' && i == got - 1))) return false;
  }
  return true;
}

}  // namespace

Result<LockAttempt> LockAttempt::take(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return make_error(ErrorKind::kIo, os_error_text(EINVAL));
  // A link, a folder or a device there is never opened for writing, and
  // never written through: a link to the account store would have it cut
  // short. Checked before the open, so a device is not even opened, and
  // again on what was opened.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !is_own_file(info)) {
    return make_error(ErrorKind::kConflict, foreign_lock_file_text(path));
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int saved = errno;
    if (saved == ELOOP || saved == EISDIR || saved == ENXIO) {
      return make_error(ErrorKind::kConflict, foreign_lock_file_text(path));
    }
    return make_error(ErrorKind::kIo, os_error_text(saved));
  }
  if (::fstat(fd, &info) != 0) {
    const int saved = errno;
    ::close(fd);
    return make_error(ErrorKind::kIo, os_error_text(saved));
  }
  if (!is_own_file(info)) {
    ::close(fd);
    return make_error(ErrorKind::kConflict, foreign_lock_file_text(path));
  }
  int rc = -1;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int saved = errno;
    LockAttempt refused;
    if (saved == EWOULDBLOCK) refused.holder = written_holder(fd);
    ::close(fd);
    if (saved != EWOULDBLOCK) return make_error(ErrorKind::kIo, os_error_text(saved));
    return refused;
  }
  // The id only tells the next one who holds the lock; the lock is what
  // counts, so failing to write it takes nothing away. A file that holds
  // anything else, or is another user's, is left as it is.
  if (info.st_uid == ::geteuid() && holds_only_an_id(fd, info)) {
    const std::string id = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
      [[maybe_unused]] const ssize_t written = ::pwrite(fd, id.data(), id.size(), 0);
    }
  }
  LockAttempt taken;
  taken.lock = FileLock(fd);
  return taken;
}

namespace {

// flock without waiting: 0, or the errno value.
int try_flock(int fd) {
  int rc = -1;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace

ExistingFileLock ExistingFileLock::take(const std::filesystem::path& path, std::optional<FileId> held_here) {
  ExistingFileLock attempt;
  struct stat info {};
  // Only a regular file is opened: opening a device may do something.
  if (inspect_path(path, info) != 0 || !S_ISREG(info.st_mode)) return attempt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return attempt;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return attempt;
  }
  if (held_here && *held_here == FileId{info.st_dev, info.st_ino}) {
    ::close(fd);
    attempt.outcome = Outcome::kHeldHere;
    return attempt;
  }
  const int failed = try_flock(fd);
  if (failed != 0) {
    ::close(fd);
    if (failed == EWOULDBLOCK) attempt.outcome = Outcome::kHeldElsewhere;
    return attempt;
  }
  attempt.outcome = Outcome::kTaken;
  attempt.lock = FileLock(fd);
  return attempt;
}

Result<FileLock> lock_new_file(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return make_error(ErrorKind::kIo, os_error_text(EINVAL));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return make_error(ErrorKind::kIo, os_error_text(errno));
  const int failed = try_flock(fd);
  if (failed == 0) return FileLock(fd);
  ::close(fd);
  // Where the system has no locks, nobody can hold one: the file is saved
  // unlocked, as it was opened.
  if (failed == ENOLCK || failed == EOPNOTSUPP || failed == ENOSYS || failed == EINVAL) return FileLock();
  return make_error(ErrorKind::kIo, os_error_text(failed));
}

}  // namespace tavin
