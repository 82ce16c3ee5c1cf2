#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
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

Result<LockAttempt> LockAttempt::take(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return make_error(os_error_text(EINVAL));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return make_error(os_error_text(errno));
  int rc = -1;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int saved = errno;
    LockAttempt refused;
    if (saved == EWOULDBLOCK) refused.holder = written_holder(fd);
    ::close(fd);
    if (saved != EWOULDBLOCK) return make_error(os_error_text(saved));
    return refused;
  }
  // The id only tells the next one who holds the lock; the lock is what
  // counts, so failing to write it takes nothing away.
  const std::string id = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, id.data(), id.size(), 0);
  }
  LockAttempt taken;
  taken.lock = FileLock(fd);
  return taken;
}

}  // namespace tavin
