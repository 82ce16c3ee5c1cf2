#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <system_error>

#include "base/text.h"

namespace tavin {

std::string os_error_text(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

std::string path_to_text(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(os_error_text(errno));
  std::string content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return make_error(os_error_text(saved));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

Status create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error(os_error_text(ec.value()));
  return ok_status();
}

int FileSteps::open_new(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileSteps::write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int FileSteps::fsync(int fd) { return ::fsync(fd); }
int FileSteps::close(int fd) { return ::close(fd); }
int FileSteps::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSteps::unlink(const char* path) { return ::unlink(path); }
int FileSteps::sync_directory(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return rc;
}

namespace {

FileSteps& real_steps() {
  static FileSteps steps;
  return steps;
}

FileSteps* current_steps = nullptr;

// A hidden name ending in ".tmp-…" is never taken for a workspace file. The
// target's name is cut so the whole stays within the 255-byte name limit.
std::filesystem::path temporary_path_for(const std::filesystem::path& target, unsigned number) {
  std::string base = target.filename().native();
  if (base.size() > 200) base.resize(200);
  return target.parent_path() / ("." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(number));
}

// Follows symbolic links so the save replaces the file a link names rather
// than the link itself, as a plain write would. A dangling link resolves to
// the path it names, which the save then creates.
std::filesystem::path resolve_links(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) break;
    std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) break;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

}  // namespace

FileSteps& file_steps() { return current_steps ? *current_steps : real_steps(); }

ScopedFileSteps::ScopedFileSteps(FileSteps& steps) : previous_(current_steps) { current_steps = &steps; }
ScopedFileSteps::~ScopedFileSteps() { current_steps = previous_; }

Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  FileSteps& steps = file_steps();
  if (target.empty() || !target.has_filename()) return make_error(os_error_text(ENOENT));
  const std::filesystem::path final_path = resolve_links(target);

  // A temporary file left by a process that died mid-save may carry the
  // name we would pick (process ids are reused): take the next number.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = temporary_path_for(final_path, counter.fetch_add(1));
    fd = steps.open_new(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return make_error(os_error_text(errno));

  const auto fail = [&](int errnum, bool close_fd) -> Status {
    if (close_fd) steps.close(fd);
    steps.unlink(temp.c_str());
    return make_error(os_error_text(errnum));
  };

  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = steps.write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, true);
    }
    if (n == 0) return fail(EIO, true);
    written += static_cast<std::size_t>(n);
  }
  if (steps.fsync(fd) != 0) return fail(errno, true);
  if (steps.close(fd) != 0) return fail(errno, false);
  if (steps.rename(temp.c_str(), final_path.c_str()) != 0) return fail(errno, false);

  std::filesystem::path dir = final_path.parent_path();
  if (dir.empty()) dir = ".";
  if (steps.sync_directory(dir.c_str()) != 0) {
    const int saved = errno;
    std::cerr << "TavinDB: warning: saved " << path_to_text(target)
              << " but could not sync its folder: " << os_error_text(saved) << std::endl;
  }
  return ok_status();
}

}  // namespace tavin
