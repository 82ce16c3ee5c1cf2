// A private folder for a benchmark's files on a real disk. A save syncs its
// file and folder; on a memory file system (/dev/shm, a tmpfs /tmp) fsync
// returns at once, which would hide what a durable save costs.
#pragma once

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/vfs.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tavin::bench {

// The file system type of `dir` (statfs's f_type), or 0 when it cannot be
// asked.
inline long file_system_type(const std::filesystem::path& dir) {
  struct statfs info {};
  return ::statfs(dir.c_str(), &info) == 0 ? static_cast<long>(info.f_type) : 0;
}

inline bool on_disk(const std::filesystem::path& dir) {
  const long type = file_system_type(dir);
  return type != 0 && type != TMPFS_MAGIC && type != RAMFS_MAGIC;
}

// Makes a fresh folder named `prefix`-XXXXXX under $TMPDIR (else /tmp) when
// that is on a disk, else beside the benchmark program, which lives in the
// build folder; says where on standard error. Ends the program when neither
// is on a disk.
inline std::filesystem::path make_disk_folder(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path candidates[] = {fs::temp_directory_path(ec), fs::read_symlink("/proc/self/exe", ec).parent_path()};
  for (const fs::path& base : candidates) {
    if (base.empty() || !on_disk(base)) continue;
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) continue;
    std::fprintf(stderr, "files in %s (file system type 0x%lx)\n", pattern.c_str(),
                 static_cast<unsigned long>(file_system_type(pattern)));
    return pattern;
  }
  std::fprintf(stderr, "no folder on a disk for the benchmark's files (set TMPDIR to one)\n");
  std::exit(1);
}

// Points HOME and the XDG folders into `dir` and sets a fixed file key, so
// that nothing of the real home folder is read or written.
inline void use_as_home(const std::filesystem::path& dir) {
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("TAVIN_ENCRYPTION_KEY", "benchmark-file-key", 1);
}

// A disk folder made as make_disk_folder makes it, with HOME, the XDG
// folders and the key pointed into it: what a benchmark that saves runs in.
inline std::filesystem::path make_disk_home(const std::string& prefix) {
  const std::filesystem::path made = make_disk_folder(prefix);
  use_as_home(made);
  return made;
}

}  // namespace tavin::bench
