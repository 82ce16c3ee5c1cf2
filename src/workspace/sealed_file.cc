/*
 * Moves encrypted containers between disk and memory. Reading decrypts the whole file and names
 * any failure by kind and shown name, while read_sealed_file_as_is keeps the raw container and
 * keeps the plaintext only when it opens. Writing starts a ContainerSealer, checks the path and
 * may make the parent folder. It then streams each source piece through the sealer into an atomic
 * create or replace, tracking whether a failure came from the cipher or from watch.before_naming
 * to pick the error prefix. create_sealed_file hands over the plaintext as one piece and keeps a
 * lock taken on the temporary file.
 */
#include "workspace/sealed_file.h"

#include <cerrno>
#include <utility>

#include "base/file_io.h"
#include "workspace/container.h"

namespace tavin {

Result<std::string> read_sealed_file(const std::filesystem::path& path, std::string_view kind,
                                     std::string_view shown, FileVersion& version) {
  // Built only on the error paths.
  const auto naming = [&] {
    std::string text(kind);
    text += ' ';
    text += shown;
    return text;
  };
  Result<std::string> bytes = read_whole_file(path, version);
  if (!bytes.ok()) return make_error(bytes.error_kind(), "Could not read " + naming() + ": " + bytes.error());

  Result<std::string> plaintext = decrypt_data_in_place(std::move(bytes).value());
  if (!plaintext.ok()) {
    return make_error(plaintext.error_kind(),
                      "Could not decrypt " + naming() + ": " + plaintext.error() + ". The file has been preserved.");
  }
  return plaintext;
}

Result<SealedFileCopy> read_sealed_file_as_is(const std::filesystem::path& path) {
  Result<std::string> bytes = read_whole_file(path);
  // A failed read passes on the system's error as it is. A container that does not decrypt is not
  // an error: plaintext simply stays empty.
  if (!bytes.ok()) return std::move(bytes).take_error();
  SealedFileCopy copy{std::move(bytes).value(), std::nullopt};
  if (Result<std::string> plaintext = decrypt_data(copy.container); plaintext.ok()) {
    copy.plaintext = std::move(plaintext).value();
  }
  return copy;
}

namespace {

enum class Naming { kReplace, kCreate };

Status write_sealed(const std::filesystem::path& path, const SealedFileWords& words, const PlaintextSource& source,
                    const WriteWatch& watch, Naming naming) {
  // The cipher starts before any check, so its failure takes encrypt_failed and leaves the disk
  // untouched.
  Result<ContainerSealer> sealer = ContainerSealer::start();
  if (!sealer.ok()) return make_error(sealer.error_kind(), words.encrypt_failed + sealer.error());

  // A NUL byte would cut the name short at the system call: refuse it before
  // any folder is made.
  if (path.native().find('\0') != std::string::npos) {
    return make_error(ErrorKind::kInvalid, words.write_failed + os_error_text(EINVAL));
  }
  if (words.folder_failed) {
    if (const std::filesystem::path dir = path.parent_path(); !dir.empty()) {
      if (Status made = tavin::create_directories(dir); !made.ok()) {
        return make_error(made.error_kind(), *words.folder_failed + made.error());
      }
    }
  }

  bool sealing_failed = false;
  bool refused = false;
  WriteWatch watched = watch;
  if (watch.before_naming) {
    // Wraps the caller's check only to record that it refused, so that its error later goes out
    // without a prefix.
    watched.before_naming = [&]() -> Status {
      Status checked = watch.before_naming();
      refused = !checked.ok();
      return checked;
    };
  }
  const WriteContent content = [&](ContentWriter& file) -> Status {
    Status outcome = ok_status();
    const auto pass_on = [&](Result<std::string_view> bytes) {
      if (!bytes.ok()) {
        sealing_failed = true;
        outcome = std::move(bytes).take_error();
        return false;
      }
      outcome = file.write(*bytes);
      return outcome.ok();
    };
    // Once outcome fails, the sink returns false, so later pieces are neither sealed nor written.
    source([&](std::string_view piece) { return outcome.ok() && pass_on(sealer->seal(piece)); });
    // The sealer's last bytes go out only after every piece went through.
    if (outcome.ok()) pass_on(sealer->finish());
    return outcome;
  };
  Status written = naming == Naming::kCreate ? create_file_atomically_streamed(path, content, watched)
                                             : replace_file_atomically_streamed(path, content, watched);
  if (!written.ok()) {
    if (refused) return written;
    return make_error(written.error_kind(),
                      (sealing_failed ? words.encrypt_failed : words.write_failed) + written.error());
  }
  return ok_status();
}

}  // namespace

Status write_sealed_file(const std::filesystem::path& path, const SealedFileWords& words,
                         const PlaintextSource& source, const WriteWatch& watch) {
  return write_sealed(path, words, source, watch, Naming::kReplace);
}

Status create_sealed_file(const std::filesystem::path& path, const SealedFileWords& words,
                          std::string_view plaintext, FileVersion& version, FileLock* lock) {
  WriteWatch watch;
  watch.written = &version;
  FileLock taken;
  if (lock) {
    watch.claim_temporary = [&taken](const std::filesystem::path& temporary) -> Status {
      Result<FileLock> locked = lock_new_file(temporary);
      if (!locked.ok()) return std::move(locked).take_error();
      taken = std::move(locked).value();
      return ok_status();
    };
  }
  Status created = write_sealed(path, words, [plaintext](const PlaintextSink& put) { put(plaintext); }, watch,
                                Naming::kCreate);
  // The lock is handed out only on success. On failure, the lock taken on the temporary is dropped
  // along with taken, and *lock is left untouched.
  if (created.ok() && lock) *lock = std::move(taken);
  return created;
}

}  // namespace tavin
