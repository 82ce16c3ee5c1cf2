// Whole-file reading and the atomic file replace that every writer uses.
//
// A save never damages what is on disk: the new bytes go to a temporary file
// in the same folder, which is flushed, synced and renamed over the target,
// and then the folder is synced. Each step goes through FileSteps so that
// tests can make any one of them fail.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavin {

// The system's text for an errno value, e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// stat(2) following links: 0 with `info` filled in, or the errno value. A
// path holding a NUL byte names no file the system could see: it is refused
// with EINVAL rather than a shorter name inspected.
int inspect_path(const std::filesystem::path& path, struct stat& info);

// True for the errno values that say the file, or a folder on its path,
// does not exist (ENOENT, ENOTDIR). Any other failure leaves open whether
// it exists.
bool reports_missing(int errnum);

// True only when the system says that `path` does not exist; a path that
// cannot be inspected counts as present, so nothing ever replaces it.
bool is_missing(const std::filesystem::path& path);

// The reason given for a path that names a FIFO, a device or a socket.
inline constexpr std::string_view kNotARegularFile = "it is not a regular file";

// The largest file read_whole_file takes in at this moment, in bytes.
std::uint64_t readable_file_limit();

// What tells one version of a sealed file from another: the file a name
// leads to, its size, and its first and last bytes. A sealed file begins
// with a fresh random nonce and ends with its tag, so those bytes tell two
// saves apart even of one size, where a freed inode number was given to the
// next file. Times are left out: a file system that sets them late, or a
// tool that only touches the file, would make a save refused for nothing.
inline constexpr std::size_t kVersionEdgeBytes = 16;
struct FileVersion {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::string head;  // the first kVersionEdgeBytes bytes, or all of a shorter file
  std::string tail;  // the last kVersionEdgeBytes bytes, likewise

  bool operator==(const FileVersion&) const = default;
};

// The version of the file at `path` as it is now, following links. A name
// the system says is missing gives a version that does not exist; any other
// failure is the system's text.
Result<FileVersion> file_version_of(const std::filesystem::path& path);

// The whole content of a regular file, or the system's error text. The open
// never blocks; a folder gives the system's "Is a directory" text, any other
// file that is not a regular one kNotARegularFile, and a file larger than
// readable_file_limit() "File too large (os error 27)", before any byte is
// read. The content is read into one buffer of the size the file states;
// only a file that holds more than that (one that grew, or one of the
// kernel's that states no size) is read on in pieces.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The same, setting `version` to the version of the file that was read.
Result<std::string> read_whole_file(const std::filesystem::path& path, FileVersion& version);

// Creates `dir` and every missing ancestor; an existing folder is fine.
// The error is the system's text.
Status create_directories(const std::filesystem::path& dir);

// The system calls behind replace_file_atomically. Each returns what the
// POSIX call returns and leaves errno set on failure.
class FileSteps {
 public:
  virtual ~FileSteps() = default;
  virtual int open_new(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, size_t size);
  virtual int fsync(int fd);
  // Starts writing `size` bytes from `offset` of the file to the disk
  // without waiting for it (sync_file_range), so that the final fsync finds
  // most of a large file already written. Only a hint: its answer counts
  // for nothing, the fsync is what makes the file durable.
  virtual int start_writeback(int fd, off_t offset, off_t size);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  // Gives the file `from` names the new name `to`, never replacing anything
  // there: link(2), or a rename that does not replace where the file system
  // has no hard links.
  virtual int link_new(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int sync_directory(const char* dir);
};

// The steps in use now; the real system calls unless a test swapped them.
FileSteps& file_steps();

// Puts `steps` in place for the lifetime of this object (tests only).
class ScopedFileSteps {
 public:
  explicit ScopedFileSteps(FileSteps& steps);
  ~ScopedFileSteps();
  ScopedFileSteps(const ScopedFileSteps&) = delete;
  ScopedFileSteps& operator=(const ScopedFileSteps&) = delete;

 private:
  FileSteps* previous_;
};

// Replaces the whole content of `target` with `bytes`, or leaves it exactly
// as it was and answers the system's error text. The temporary file is
// hidden, its name ends in the writer's process id and a number, never in
// the target's extension, and it is removed again on failure, running out
// of memory included. A new file gets mode 0600. A failed folder sync after the
// rename is reported on standard error only: the new content is in place by
// then. Nothing after the rename can fail, nor throw: an answer other than
// success, or an exception, means the target is as it was.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// What a writer below does beside writing, for a caller that must not
// replace a file someone else changed.
struct WriteWatch {
  // Runs once the new content is in the synced temporary file, just before
  // it takes the target's name, so that little time is left for anyone to
  // change the target after it was checked. An error it answers leaves the
  // target as it was and is answered as it stands.
  std::function<Status()> before_naming;
  // Runs after before_naming, given the temporary file that is about to
  // take the target's name: to lock it first, so that the name never leads
  // to an unlocked file. An error it answers (the system's text) leaves the
  // target as it was.
  std::function<Status(const std::filesystem::path& temporary)> claim_temporary;
  // Set, when not null, to the version of the file written, once it is in
  // place.
  FileVersion* written = nullptr;
};

// Takes the new content of a file piece by piece, in order.
class ContentWriter {
 public:
  // Writes all of `bytes`, or answers the system's error text.
  virtual Status write(std::string_view bytes) = 0;

 protected:
  ~ContentWriter() = default;
};

// Writes a whole content through `out`; an error ends the writing.
using WriteContent = std::function<Status(ContentWriter& out)>;

// replace_file_atomically for a content that is made while it is written,
// so that it never needs to be held whole, watched over by `watch`:
// `write_content` runs once the temporary file is open, and an error it
// answers (the system's from `out`, or its own) leaves `target` as it was
// and is answered as it stands.
Status replace_file_atomically_streamed(const std::filesystem::path& target, const WriteContent& write_content,
                                        const WriteWatch& watch);

// Creates `target` holding the content `write_content` makes, as
// replace_file_atomically_streamed takes it, whole or not at all: the bytes
// go to a synced temporary file that is then linked into place, so a crash
// never leaves a short or empty file at `target`. Anything already at
// `target`, a dangling link included, is left alone and refused with
// "File exists (os error 17)". A new file gets mode 0600; a failed folder
// sync is reported on standard error only. As above, nothing after the link
// can fail or throw.
Status create_file_atomically_streamed(const std::filesystem::path& target, const WriteContent& write_content,
                                       const WriteWatch& watch);

// Removes from `dir` (not from its sub-folders) the regular files whose names
// are the temporary names of the writers above, left behind by a process
// that died mid-write: only where the process whose id the name holds no
// longer exists, and only for targets whose names end in `target_suffix`
// (in any ASCII case; a name cut short in its temporary name counts too,
// its end being lost) or, when not empty, for the file named `saved_name`,
// whatever its name ends in. Failures are ignored; nothing else is touched.
void remove_abandoned_temporary_files(const std::filesystem::path& dir, std::string_view target_suffix,
                                      std::string_view saved_name = {});

// Makes a write past the process's file-size limit fail with EFBIG, which
// the writers above report and clean up after, instead of ending the process
// with SIGXFSZ. Program entry points call it first.
void ignore_file_size_signal();

}  // namespace tavin
