#include "base/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/large_buffer.h"
#include "base/text.h"

namespace tavin {

std::string os_error_text(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

std::string path_to_text(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

int inspect_path(const std::filesystem::path& path, struct stat& info) {
  if (path.native().find('\0') != std::string::npos) return EINVAL;
  return ::stat(path.c_str(), &info) == 0 ? 0 : errno;
}

bool reports_missing(int errnum) { return errnum == ENOENT || errnum == ENOTDIR; }

bool is_missing(const std::filesystem::path& path) {
  struct stat info {};
  return reports_missing(inspect_path(path, info));
}

namespace {

// The page counts "size" (all mappings) and "data" (data and stack) of
// /proc/self/statm, or false when they cannot be read.
bool mapped_pages(std::uint64_t& size, std::uint64_t& data) {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[256];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  unsigned long long fields[6] = {};
  if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &fields[0], &fields[1], &fields[2], &fields[3],
                  &fields[4], &fields[5]) != 6) {
    return false;
  }
  size = fields[0];
  data = fields[5];
  return true;
}

// What is left of the soft limit `resource` when `used` bytes count against
// it already; no limit leaves `limit` as it is.
std::uint64_t within_rlimit(int resource, std::uint64_t used, std::uint64_t limit) {
  struct rlimit rl {};
  if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return limit;
  const std::uint64_t cap = rl.rlim_cur;
  return std::min(limit, cap > used ? cap - used : 0);
}

}  // namespace

// The whole file is held in memory at once, so the ceiling is what the
// process could hold: never more than the machine's physical memory (a
// bigger file would be read into swap, or bring the out-of-memory killer,
// before it could be refused), nor more than the address-space and data
// limits leave beside what is mapped already (the allocation would fail
// there anyway), nor more than a string can hold. Refusing up front costs
// nothing, while finding out by reading costs the whole file.
std::uint64_t readable_file_limit() {
  std::uint64_t limit = std::string().max_size();
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    limit = std::min(limit, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size));
  }
  std::uint64_t size_pages = 0;
  std::uint64_t data_pages = 0;
  if (page_size <= 0 || !mapped_pages(size_pages, data_pages)) size_pages = data_pages = 0;
  const auto bytes = static_cast<std::uint64_t>(std::max(page_size, 0L));
  limit = within_rlimit(RLIMIT_AS, size_pages * bytes, limit);
  limit = within_rlimit(RLIMIT_DATA, data_pages * bytes, limit);
  return limit;
}

namespace {

void take_status(const struct stat& info, FileVersion& version) {
  version.exists = true;
  version.device = info.st_dev;
  version.inode = info.st_ino;
  version.size = info.st_size;
}

void take_edges(std::string_view content, FileVersion& version) {
  version.head = std::string(content.substr(0, kVersionEdgeBytes));
  version.tail = std::string(content.substr(content.size() - std::min(content.size(), kVersionEdgeBytes)));
}

// Up to `size` bytes of `fd` from `offset`; fewer where the file ends.
Result<std::string> read_at(int fd, off_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, bytes.data() + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(ErrorKind::kIo, os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, FileVersion* version);

}  // namespace

Result<FileVersion> file_version_of(const std::filesystem::path& path) {
  FileVersion version;
  if (path.native().find('\0') != std::string::npos) return make_error(ErrorKind::kIo, os_error_text(EINVAL));
  // Without O_NONBLOCK opening a FIFO would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (reports_missing(errno)) return version;
    return make_error(ErrorKind::kIo, os_error_text(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int saved = errno;
    ::close(fd);
    return make_error(ErrorKind::kIo, os_error_text(saved));
  }
  take_status(info, version);
  if (S_ISREG(info.st_mode)) {
    const auto size = static_cast<std::size_t>(info.st_size);
    Result<std::string> head = read_at(fd, 0, std::min(size, kVersionEdgeBytes));
    Result<std::string> tail =
        read_at(fd, static_cast<off_t>(size - std::min(size, kVersionEdgeBytes)), std::min(size, kVersionEdgeBytes));
    if (!head.ok() || !tail.ok()) {
      ::close(fd);
      return std::move(head.ok() ? tail : head).take_error();
    }
    version.head = std::move(head).value();
    version.tail = std::move(tail).value();
  }
  ::close(fd);
  return version;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) { return read_regular_file(path, nullptr); }

Result<std::string> read_whole_file(const std::filesystem::path& path, FileVersion& version) {
  return read_regular_file(path, &version);
}

namespace {

Result<std::string> read_regular_file(const std::filesystem::path& path, FileVersion* version) {
  // Without O_NONBLOCK opening a FIFO would wait for a writer, for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return make_error(ErrorKind::kIo, os_error_text(errno));
  const auto fail = [fd](std::string text) -> Result<std::string> {
    ::close(fd);
    return make_error(ErrorKind::kIo, std::move(text));
  };

  // Judged on the descriptor, so that what is read is what was checked. A
  // FIFO or a device has no size to read to: /dev/zero would never end.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotARegularFile));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t limit = readable_file_limit();
  if (size > limit) return fail(os_error_text(EFBIG));

  // Regular files ignore O_NONBLOCK on Linux; clear it all the same so that
  // no file system can answer a read with EAGAIN.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  // One buffer of the file's size, read into in place: no growing, no copy.
  std::string content;
  try {
    reserve_large(content, static_cast<std::size_t>(size));
    content.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return fail(os_error_text(ENOMEM));
  } catch (const std::length_error&) {
    return fail(os_error_text(EFBIG));
  }
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;  // the file was cut short meanwhile
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);

  // A file may hold more than its size said: one that grew meanwhile, or one
  // of the kernel's that states no size at all. Read on to its end, under
  // the same ceiling; for any other file this is one read that finds the end.
  if (got == size) {
    char more[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, more, sizeof more);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      if (n == 0) break;
      if (content.size() + static_cast<std::uint64_t>(n) > limit) return fail(os_error_text(EFBIG));
      try {
        content.append(more, static_cast<std::size_t>(n));
      } catch (const std::bad_alloc&) {
        return fail(os_error_text(ENOMEM));
      }
    }
  }
  ::close(fd);
  if (version) {
    take_status(info, *version);
    take_edges(content, *version);
  }
  return content;
}

}  // namespace

Status create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error(ErrorKind::kIo, os_error_text(ec.value()));
  return ok_status();
}

int FileSteps::open_new(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileSteps::write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int FileSteps::fsync(int fd) { return ::fsync(fd); }
int FileSteps::start_writeback(int fd, off_t offset, off_t size) {
  return ::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE);
}
int FileSteps::close(int fd) { return ::close(fd); }
int FileSteps::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSteps::link_new(const char* from, const char* to) {
  if (::link(from, to) == 0) return 0;
  if (errno == EEXIST) return -1;
  // Some file systems have no hard links; rename without replacing instead.
  const int link_error = errno;
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EINVAL || errno == ENOSYS) errno = link_error;
  return -1;
}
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

constexpr std::size_t kTemporaryBaseLimit = 200;
constexpr std::string_view kTemporaryMark = ".tmp-";

// A hidden name ending in ".tmp-…" is never taken for a workspace file. The
// target's name is cut so the whole stays within the 255-byte name limit.
// The writer's process id in the name tells a live writer's file from one
// that a crash left behind (remove_abandoned_temporary_files).
std::filesystem::path temporary_path_for(const std::filesystem::path& target, unsigned number) {
  std::string base = target.filename().native();
  if (base.size() > kTemporaryBaseLimit) base.resize(kTemporaryBaseLimit);
  return target.parent_path() /
         ("." + base + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" + std::to_string(number));
}

// Decimal digits as std::to_string writes them (no sign, no leading zero)
// that fit `T`.
template <class T>
bool parse_written_number(std::string_view digits, T& value) {
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// The process id in `name` when it is a name temporary_path_for gives, with
// `base` set to the target's name as it stands in it (cut to the limit),
// else 0.
pid_t temporary_name_parts(std::string_view name, std::string_view& base) {
  if (!name.starts_with('.')) return 0;
  name.remove_prefix(1);
  const std::size_t dash = name.rfind('-');
  unsigned number = 0;
  if (dash == std::string_view::npos || !parse_written_number(name.substr(dash + 1), number)) return 0;
  name = name.substr(0, dash);
  const std::size_t mark = name.rfind(kTemporaryMark);
  pid_t pid = 0;
  if (mark == std::string_view::npos || !parse_written_number(name.substr(mark + kTemporaryMark.size()), pid) ||
      pid <= 0) {
    return 0;
  }
  base = name.substr(0, mark);
  if (base.empty() || base.size() > kTemporaryBaseLimit) return 0;
  return pid;
}

// The process id in `name` when it is a name temporary_path_for gives for a
// target whose name ends in `suffix` (unless cut to the limit), or for the
// file named `saved_name`, else 0.
pid_t temporary_name_writer(std::string_view name, std::string_view suffix, std::string_view saved_name) {
  std::string_view base;
  const pid_t pid = temporary_name_parts(name, base);
  if (pid == 0) return 0;
  if (!saved_name.empty() && base == saved_name.substr(0, kTemporaryBaseLimit)) return pid;
  if (base.size() < kTemporaryBaseLimit &&
      !(base.size() >= suffix.size() && equals_ignore_ascii_case(base.substr(base.size() - suffix.size()), suffix))) {
    return 0;
  }
  return pid;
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

// Writes through the file steps to one open file.
class FileContentWriter final : public ContentWriter {
 public:
  FileContentWriter(FileSteps& steps, int fd) : steps_(steps), fd_(fd) {}

  Status write(std::string_view bytes) override {
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = steps_.write(fd_, bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return make_error(ErrorKind::kIo, os_error_text(errno));
      }
      if (n == 0) return make_error(ErrorKind::kIo, os_error_text(EIO));
      written += static_cast<std::size_t>(n);
    }
    offset_ += static_cast<off_t>(written);
    note_edges(bytes);
    // A large file goes to the disk while the rest of it is being made.
    if (offset_ - written_back_ >= kWritebackStep) {
      steps_.start_writeback(fd_, written_back_, offset_ - written_back_);
      written_back_ = offset_;
    }
    return ok_status();
  }

  // The first and last bytes written, for the file's version.
  const std::string& head() const { return head_; }
  const std::string& tail() const { return tail_; }

 private:
  void note_edges(std::string_view bytes) {
    if (head_.size() < kVersionEdgeBytes) head_.append(bytes.substr(0, kVersionEdgeBytes - head_.size()));
    if (bytes.size() >= kVersionEdgeBytes) {
      tail_.assign(bytes.substr(bytes.size() - kVersionEdgeBytes));
    } else {
      tail_.append(bytes);
      if (tail_.size() > kVersionEdgeBytes) tail_.erase(0, tail_.size() - kVersionEdgeBytes);
    }
  }

  static constexpr off_t kWritebackStep = off_t{4} << 20;
  FileSteps& steps_;
  const int fd_;
  off_t offset_ = 0;
  off_t written_back_ = 0;
  std::string head_;
  std::string tail_;
};

// Writes the content `write_content` makes to a new temporary file beside
// `final_path`, synced and closed, and answers its path, with its version
// in `version`; on failure nothing of it is left.
Result<std::filesystem::path> write_temporary_file(FileSteps& steps, const std::filesystem::path& final_path,
                                                   const WriteContent& write_content, FileVersion& version) {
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
  if (fd < 0) return make_error(ErrorKind::kIo, os_error_text(errno));

  bool fd_open = true;
  const auto fail = [&](int errnum, bool close_fd) -> Result<std::filesystem::path> {
    if (close_fd) steps.close(fd);
    fd_open = false;
    steps.unlink(temp.c_str());
    return make_error(ErrorKind::kIo, os_error_text(errnum));
  };

  try {
    FileContentWriter out(steps, fd);
    if (Status written = write_content(out); !written.ok()) {
      steps.close(fd);
      fd_open = false;
      steps.unlink(temp.c_str());
      return std::move(written).take_error();
    }
    if (steps.fsync(fd) != 0) return fail(errno, true);
    // Taken once every byte is written: a rename or a link keeps all of it.
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(errno, true);
    take_status(info, version);
    version.head = out.head();
    version.tail = out.tail();
    fd_open = false;
    if (steps.close(fd) != 0) return fail(errno, false);
  } catch (...) {
    // Running out of memory midway (the writer's, or ours) leaves no file
    // behind either.
    if (fd_open) steps.close(fd);
    steps.unlink(temp.c_str());
    throw;
  }
  return temp;
}

// Removes the temporary file when the watch refuses to let it take the
// target's name.
Status check_before_naming(FileSteps& steps, const WriteWatch& watch, const std::filesystem::path& temp) {
  Status checked = ok_status();
  try {
    if (watch.before_naming) checked = watch.before_naming();
    if (checked.ok() && watch.claim_temporary) checked = watch.claim_temporary(temp);
  } catch (...) {
    steps.unlink(temp.c_str());
    throw;
  }
  if (!checked.ok()) steps.unlink(temp.c_str());
  return checked;
}

WriteContent content_of(std::string_view bytes) {
  return [bytes](ContentWriter& out) { return out.write(bytes); };
}

// The folder a name of `final_path` lives in, for the sync after the name
// changed. Taken before the change: from there on nothing may fail for
// want of memory, or a saved file would be answered as not saved.
std::filesystem::path folder_to_sync(const std::filesystem::path& final_path) {
  std::filesystem::path dir = final_path.parent_path();
  if (dir.empty()) dir = ".";
  return dir;
}

// Syncs `dir` after a name in it changed; a failure is only reported, since
// the change itself is in place. Allocates nothing unless the sync failed,
// and a warning that finds no memory is left out.
void sync_folder(FileSteps& steps, const std::filesystem::path& dir, std::string_view done,
                 const std::filesystem::path& target) noexcept {
  if (steps.sync_directory(dir.c_str()) == 0) return;
  const int saved = errno;
  try {
    std::string line = "TavinDB: warning: ";
    line += done;
    line += ' ';
    line += path_to_text(target);
    line += " but could not sync its folder: ";
    line += os_error_text(saved);
    line += '\n';
    std::cerr << line << std::flush;
  } catch (...) {
  }
}

}  // namespace

FileSteps& file_steps() { return current_steps ? *current_steps : real_steps(); }

ScopedFileSteps::ScopedFileSteps(FileSteps& steps) : previous_(current_steps) { current_steps = &steps; }
ScopedFileSteps::~ScopedFileSteps() { current_steps = previous_; }

Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  return replace_file_atomically_streamed(target, content_of(bytes), WriteWatch{});
}

Status replace_file_atomically_streamed(const std::filesystem::path& target, const WriteContent& write_content,
                                        const WriteWatch& watch) {
  FileSteps& steps = file_steps();
  if (target.empty() || !target.has_filename()) return make_error(ErrorKind::kIo, os_error_text(ENOENT));
  const std::filesystem::path final_path = resolve_links(target);

  const std::filesystem::path folder = folder_to_sync(final_path);

  FileVersion version;
  Result<std::filesystem::path> temp = write_temporary_file(steps, final_path, write_content, version);
  if (!temp) return std::move(temp).take_error();
  if (Status checked = check_before_naming(steps, watch, *temp); !checked.ok()) return checked;
  if (steps.rename(temp->c_str(), final_path.c_str()) != 0) {
    const int saved = errno;
    steps.unlink(temp->c_str());
    return make_error(ErrorKind::kIo, os_error_text(saved));
  }
  // The new content is in place: nothing from here on may throw.
  if (watch.written) *watch.written = std::move(version);
  sync_folder(steps, folder, "saved", target);
  return ok_status();
}

Status create_file_atomically_streamed(const std::filesystem::path& target, const WriteContent& write_content,
                                       const WriteWatch& watch) {
  FileSteps& steps = file_steps();
  if (target.empty() || !target.has_filename()) return make_error(ErrorKind::kIo, os_error_text(ENOENT));

  // The target itself, never what a link there names: a link is something
  // that exists.
  const std::filesystem::path folder = folder_to_sync(target);
  FileVersion version;
  Result<std::filesystem::path> temp = write_temporary_file(steps, target, write_content, version);
  if (!temp) return std::move(temp).take_error();
  if (Status checked = check_before_naming(steps, watch, *temp); !checked.ok()) return checked;
  const int linked = steps.link_new(temp->c_str(), target.c_str());
  const int saved = errno;
  // After a link the file has two names; after the fallback rename only one.
  steps.unlink(temp->c_str());
  if (linked != 0) return make_error(ErrorKind::kIo, os_error_text(saved));
  // The file is in place: nothing from here on may throw.
  if (watch.written) *watch.written = std::move(version);
  sync_folder(steps, folder, "created", target);
  return ok_status();
}

void remove_abandoned_temporary_files(const std::filesystem::path& dir, std::string_view target_suffix,
                                      std::string_view saved_name) {
  // Closed also when a name finds no memory.
  const std::unique_ptr<DIR, int (*)(DIR*)> open_listing(::opendir(dir.c_str()), &::closedir);
  if (open_listing == nullptr) return;
  DIR* const listing = open_listing.get();
  const int dir_fd = ::dirfd(listing);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (temporary_name_writer(entry->d_name, target_suffix, saved_name) != 0) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) {
    // Only a regular file, not a link or a folder that bears such a name.
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    // Any answer but "no such process" may be a writer still at work,
    // including one of another user (EPERM).
    if (::kill(temporary_name_writer(name, target_suffix, saved_name), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(dir_fd, name.c_str(), 0);
  }
}

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace tavin
