// Loading and saving a sealed file: the one way the container goes from and
// to the disk. Workspace files and the account store are read and written
// this way.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/file_lock.h"
#include "base/result.h"

namespace tavin {

// The plaintext of the file at `path`, with `version` set to the version of
// the file that was read. `kind` says what the file is ("database",
// "account store") and `shown` how it is named to the user:
//   "Could not read KIND SHOWN: ERROR" when reading fails,
//   "Could not decrypt KIND SHOWN: ERROR. The file has been preserved."
// when its container does not open.
Result<std::string> read_sealed_file(const std::filesystem::path& path, std::string_view kind,
                                     std::string_view shown, FileVersion& version);

// A sealed file read whole and kept as it is on disk, for a caller that
// copies it unchanged: the container, and what it seals when it opens
// under this installation's key.
struct SealedFileCopy {
  std::string container;
  std::optional<std::string> plaintext;  // none when the container does not open
};

// Reads the file at `path` whole; the error is the system's text. Holds the
// container and the plaintext at once: only for small files.
Result<SealedFileCopy> read_sealed_file_as_is(const std::filesystem::path& path);

// How a sealed write names its failures: each text goes before the error,
// e.g. "Failed to save database F: " and "No space left on device (os error 28)".
struct SealedFileWords {
  // The cipher failed.
  std::string encrypt_failed;
  // The file's missing folder could not be made. Without it no folder is
  // made: the file can only be written into a folder that exists.
  std::optional<std::string> folder_failed;
  // The file could not be written, synced or given its name.
  std::string write_failed;
};

// Takes the next piece of the plaintext. False once the write has failed;
// the source should stop then, and anything it hands on after is dropped.
using PlaintextSink = std::function<bool(std::string_view piece)>;
// Hands the whole plaintext to `put`, in order.
using PlaintextSource = std::function<void(const PlaintextSink& put)>;

// Seals the plaintext `source` hands on and replaces the file at `path`
// with the container, atomically (replace_file_atomically_streamed), after
// making the file's missing folder. Each piece is sealed and written as it
// comes, through a buffer the size of the largest piece: with bounded
// pieces neither the plaintext nor the container is ever held whole. The
// container is byte for byte the one encrypt_data makes of the whole.
// A path holding a NUL byte is refused with EINVAL's text before anything
// is made. An error that `watch.before_naming` answers is answered as it
// stands; `watch.written` gets the new file's version.
Status write_sealed_file(const std::filesystem::path& path, const SealedFileWords& words,
                         const PlaintextSource& source, const WriteWatch& watch);

// The same for a file that must not exist yet: it is created holding the
// sealed `plaintext`, whole or not at all (create_file_atomically_streamed), and
// anything already at `path`, a dangling link included, is left alone and
// refused with "File exists (os error 17)". `version` is set to the new
// file's version once it is in place; `lock`, when not null, to a lock on
// the new file, taken before it had its name (lock_new_file).
Status create_sealed_file(const std::filesystem::path& path, const SealedFileWords& words,
                          std::string_view plaintext, FileVersion& version, FileLock* lock = nullptr);

}  // namespace tavin
