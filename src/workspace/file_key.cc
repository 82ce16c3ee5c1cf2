#include "workspace/file_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/file_io.h"
#include "base/text.h"
#include "workspace/app_folders.h"

namespace tavin {
namespace {

constexpr const char* kKeyVariable = "TAVIN_ENCRYPTION_KEY";
constexpr const char* kKeyFileName = "default.key";
constexpr std::size_t kKeyLength = std::tuple_size_v<FileKey>;

// The default key setting, installed once at start-up and read at every
// call of get_encryption_key when the variable does not decide the key.
struct DefaultKeySlot {
  std::mutex mutex;
  std::optional<FileKey> key;
};

DefaultKeySlot& default_key_slot() {
  static DefaultKeySlot slot;
  return slot;
}

// The key the variable gives, or nothing when it is unset or not UTF-8: the
// one condition under which the default key setting plays any part.
std::optional<FileKey> key_from_variable() {
  const char* value = std::getenv(kKeyVariable);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  FileKey key{};
  std::memcpy(key.data(), text.data(), std::min(text.size(), kKeyLength));
  return key;
}

// Reading accepts the space too; generated keys avoid it so that a key never
// looks as if it had trailing blanks.
bool is_key_character(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

std::string describe_byte(unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "0x%02x", c);
  return buffer;
}

// Checks the content of default.key and answers the key, or what is wrong.
Result<FileKey> parse_key_text(std::string_view content, const std::string& where) {
  std::string_view text = content;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::string expected = "expected exactly 32 printable ASCII characters and at most one final line feed";
  for (std::size_t i = 0; i < text.size() && i <= kKeyLength; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!is_key_character(c)) {
      return make_error(ErrorKind::kInvalid, "The default key setting " + where + " is malformed: byte " +
                                                 std::to_string(i) + " (" + describe_byte(c) +
                                                 ") is not a printable ASCII character; " + expected +
                                                 ". Fix or remove the file.");
    }
  }
  if (text.size() != kKeyLength) {
    return make_error(ErrorKind::kInvalid, "The default key setting " + where + " is malformed: it holds " +
                                               std::to_string(text.size()) + " characters; " + expected +
                                               ". Fix or remove the file.");
  }
  FileKey key{};
  std::memcpy(key.data(), text.data(), kKeyLength);
  return key;
}

enum class ReadOutcome { kRead, kMissing, kFailed };

// Reads at most a few bytes more than a key file can hold: enough to tell a
// long file from a good one without reading an arbitrary amount.
ReadOutcome read_key_file(const std::filesystem::path& path, std::string& content, mode_t& mode,
                          std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::kMissing;
    error = os_error_text(errno);
    return ReadOutcome::kFailed;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = os_error_text(errno);
    ::close(fd);
    return ReadOutcome::kFailed;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    error = "it is not a regular file";
    return ReadOutcome::kFailed;
  }
  mode = info.st_mode;
  char buffer[kKeyLength + 8];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = os_error_text(errno);
      ::close(fd);
      return ReadOutcome::kFailed;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  content.assign(buffer, got);
  OPENSSL_cleanse(buffer, sizeof buffer);
  return ReadOutcome::kRead;
}

// Creates `folder` and each missing ancestor with mode 0700: the folder
// holds a secret.
Status create_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return make_error(ErrorKind::kIo, os_error_text(errno));
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return make_error(ErrorKind::kIo, os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return make_error(ErrorKind::kIo, os_error_text(ENOTDIR));
  return ok_status();
}

// 32 random characters from '!' to '~', drawn without modulo bias.
Result<std::string> random_key_text() {
  constexpr unsigned kAlphabet = 0x7E - 0x21 + 1;  // 94
  constexpr unsigned kLimit = 256 - 256 % kAlphabet;  // 188: accept below, reject above
  std::string text;
  text.reserve(kKeyLength);
  unsigned char pool[64];
  while (text.size() < kKeyLength) {
    if (RAND_bytes(pool, sizeof pool) != 1) return make_error("the system's random source failed");
    for (unsigned char b : pool) {
      if (b >= kLimit) continue;
      text.push_back(static_cast<char>(0x21 + b % kAlphabet));
      if (text.size() == kKeyLength) break;
    }
  }
  OPENSSL_cleanse(pool, sizeof pool);
  return text;
}

// Writes a new default.key without ever replacing an existing one: the key
// goes to a private temporary file that is synced and then linked into
// place. Of two processes racing, one links and the other finds the file.
Status create_key_file(const std::filesystem::path& folder, const std::filesystem::path& target) {
  if (Status made = create_private_folder(folder); !made) return made;

  Result<std::string> text = random_key_text();
  if (!text) return std::move(text).take_error();
  text->push_back('\n');

  std::string temp = (folder / ".default.key.tmp-XXXXXX").native();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    OPENSSL_cleanse(text->data(), text->size());
    return make_error(ErrorKind::kIo, os_error_text(errno));
  }
  const auto fail = [&](int errnum) -> Status {
    OPENSSL_cleanse(text->data(), text->size());
    ::unlink(temp.c_str());
    return make_error(ErrorKind::kIo, os_error_text(errnum));
  };
  if (::fchmod(fd, 0600) != 0) {
    const int saved = errno;
    ::close(fd);
    return fail(saved);
  }
  std::size_t written = 0;
  while (written < text->size()) {
    const ssize_t n = ::write(fd, text->data() + written, text->size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return fail(saved);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    return fail(saved);
  }
  if (::close(fd) != 0) return fail(errno);

  if (::link(temp.c_str(), target.c_str()) != 0 && errno != EEXIST) {
    // Some file systems have no hard links; rename without replacing instead.
    const int link_error = errno;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0 &&
        errno != EEXIST) {
      return fail(errno == EINVAL || errno == ENOSYS ? link_error : errno);
    }
  }
  OPENSSL_cleanse(text->data(), text->size());
  ::unlink(temp.c_str());

  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok_status();
}

}  // namespace

FileKey get_encryption_key() {
  if (std::optional<FileKey> key = key_from_variable()) return *key;
  DefaultKeySlot& slot = default_key_slot();
  std::lock_guard<std::mutex> guard(slot.mutex);
  if (!slot.key) {
    std::cerr << "TavinDB: fatal: no file key: " << kKeyVariable
              << " is not set to UTF-8 text and the default key setting was never loaded" << std::endl;
    std::abort();
  }
  return *slot.key;
}

Result<std::filesystem::path> default_key_folder() {
  std::optional<std::filesystem::path> folder = app_folder_from_env("XDG_CONFIG_HOME", ".config");
  if (!folder) {
    return make_error(
        "Cannot find the folder of the default key setting: neither XDG_CONFIG_HOME nor HOME is set to an "
        "absolute path.");
  }
  return std::move(*folder);
}

Result<FileKey> load_or_create_default_key(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kKeyFileName;
  const std::string where = path_to_text(path);
  std::string content;
  mode_t mode = 0;
  std::string error;
  ReadOutcome outcome = read_key_file(path, content, mode, error);
  if (outcome == ReadOutcome::kMissing) {
    if (Status created = create_key_file(folder, path); !created) {
      return make_error(created.error_kind(),
                        "Cannot create the default key setting " + where + ": " + created.error());
    }
    outcome = read_key_file(path, content, mode, error);
  }
  if (outcome == ReadOutcome::kMissing) error = os_error_text(ENOENT);
  if (outcome != ReadOutcome::kRead) {
    return make_error(ErrorKind::kIo, "Cannot read the default key setting " + where + ": " + error);
  }
  Result<FileKey> key = parse_key_text(content, where);
  OPENSSL_cleanse(content.data(), content.size());
  // Anyone who can read the key can open every file sealed with it. The key
  // still works, so it is used, but the owner is told.
  if (key.ok() && (mode & (S_IRGRP | S_IROTH)) != 0) {
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode & 07777));
    std::cerr << "TavinDB: warning: the default key setting " << where << " can be read by other users (mode "
              << shown << "); make it private with chmod 600" << std::endl;
  }
  return key;
}

void install_default_key(const FileKey& key) {
  DefaultKeySlot& slot = default_key_slot();
  std::lock_guard<std::mutex> guard(slot.mutex);
  slot.key = key;
}

Status load_default_key_setting() {
  // While the variable decides the key the setting is neither read nor
  // created: a damaged or unwritable one must not stop the start.
  if (std::optional<FileKey> key = key_from_variable()) {
    OPENSSL_cleanse(key->data(), key->size());
    return ok_status();
  }
  Result<std::filesystem::path> folder = default_key_folder();
  if (!folder) return std::move(folder).take_error();
  Result<FileKey> key = load_or_create_default_key(*folder);
  if (!key) return std::move(key).take_error();
  install_default_key(*key);
  OPENSSL_cleanse(key->data(), key->size());
  return ok_status();
}

}  // namespace tavin
