#include "accounts/account_store.h"

#include <sys/stat.h>

#include <iostream>
#include <system_error>

#include "base/file_io.h"
#include "workspace/sealed_file.h"
#include "workspace/workspace_names.h"

namespace tavin {

namespace {

constexpr std::string_view kLinePrefix = "[USER]=";

void read_account_line(std::string_view line, UserMap& users) {
  if (!line.starts_with(kLinePrefix)) return;
  const std::string_view rest = line.substr(kLinePrefix.size());
  const std::size_t first = rest.find(',');
  if (first == std::string_view::npos) return;
  const std::size_t second = rest.find(',', first + 1);
  if (second == std::string_view::npos) return;
  std::string name(rest.substr(0, first));
  TdbUser user{name, std::string(rest.substr(first + 1, second - first - 1)), std::string(rest.substr(second + 1))};
  users.insert_or_assign(std::move(name), std::move(user));
}

}  // namespace

bool name_fits_store_line(std::string_view username) {
  return username.find_first_of(",\n") == std::string_view::npos;
}

std::string users_file_text(const UserMap& users) {
  std::string text;
  for (const auto& [key, user] : users) {
    text += kLinePrefix;
    text += user.username;
    text += ',';
    text += user.password_hash;
    text += ',';
    text += user.role;
    text += '\n';
  }
  return text;
}

namespace {

SealedFileWords users_file_words() {
  return SealedFileWords{"Failed to encrypt users file: ", "Failed to create user data directory: ",
                         "Failed to save user account file: "};
}

// The progress line of a store written to `path`. Made before the write:
// once the store is in place nothing may fail, or a saved change would be
// answered as not saved and put back.
std::string saved_line(const std::filesystem::path& path) {
  return "TavinDB: Saved accounts to " + path_to_text(path) + " with AES-256 Encryption.\n";
}

// Writes a line made before; a line that cannot go out is left out.
void print_made_line(const std::string& line) noexcept {
  try {
    std::cout << line << std::flush;
  } catch (...) {
  }
}

// Seals the accounts and replaces the store at `path`, watched by `watch`;
// an error the watch answers is answered as it stands.
Status write_users_file(const std::filesystem::path& path, const UserMap& users, const WriteWatch& watch) {
  const PlaintextSource text = [&](const PlaintextSink& put) { put(users_file_text(users)); };
  const std::string line = saved_line(path);
  if (Status written = write_sealed_file(path, users_file_words(), text, watch); !written.ok()) return written;
  print_made_line(line);
  return ok_status();
}

}  // namespace

Status save_users_file(const std::filesystem::path& path, const UserMap& users) {
  return write_users_file(path, users, WriteWatch{});
}

std::string account_store_changed_text(const std::filesystem::path& path) {
  return "The account store " + path_to_text(path) +
         " was changed by another program since it was read; restart TavinDB Studio to see the changes. "
         "Your change was not saved.";
}

Status save_accounts(Accounts& accounts) {
  FileVersion written;
  WriteWatch watch;
  watch.written = &written;
  // Checked once the new store is ready, just before it takes the name.
  // A store removed meanwhile holds nobody's work: it is written again.
  watch.before_naming = [&]() -> Status {
    Result<FileVersion> now = file_version_of(accounts.store_path);
    if (!now.ok()) return make_error(now.error_kind(), "Failed to save user account file: " + now.error());
    if (now->exists && *now != accounts.version) {
      return make_error(ErrorKind::kConflict, account_store_changed_text(accounts.store_path));
    }
    return ok_status();
  };
  if (Status saved = write_users_file(accounts.store_path, accounts.users, watch); !saved.ok()) {
    return saved;
  }
  accounts.version = std::move(written);
  return ok_status();
}

Status create_users_file(const std::filesystem::path& path, const UserMap& users, FileVersion& version) {
  const std::string line = saved_line(path);
  if (Status created = create_sealed_file(path, users_file_words(), users_file_text(users), version); !created.ok()) {
    return created;
  }
  print_made_line(line);
  return ok_status();
}

UserMap parse_users_file(std::string_view text) {
  UserMap users;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    std::string_view line;
    if (end == std::string_view::npos) {
      // A last line without a line feed keeps a carriage return at its end.
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, end - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      pos = end + 1;
    }
    read_account_line(line, users);
  }
  return users;
}

Status load_users_file(Accounts& accounts, AuditLog& log) {
  const std::filesystem::path& users_file = accounts.store_path;
  // Missing: the first-run case. Any other inspection failure shows up as
  // the read's failure below.
  if (is_missing(users_file)) return ok_status();

  const std::string store = path_to_text(users_file);
  FileVersion version;
  Result<std::string> plaintext = read_sealed_file(users_file, "account store", store, version);
  if (!plaintext.ok()) return std::move(plaintext).take_error();

  UserMap parsed = parse_users_file(plaintext.value());
  if (parsed.empty()) {
    return make_error(ErrorKind::kInvalid,
                      "Account store " + store + " has no valid accounts. The file has been preserved.");
  }

  accounts.users = std::move(parsed);
  accounts.version = std::move(version);
  std::cout << "TavinDB: Successfully decrypted and loaded user accounts." << std::endl;
  log.log_event(kLevelSuccess, "AES-256 Crypto Shield verified and loaded user credential matrices.");
  return ok_status();
}

std::vector<std::filesystem::path> legacy_users_file_candidates() {
  std::vector<std::filesystem::path> candidates;
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec && !cwd.empty()) candidates.push_back(cwd / kUsersStoreFileName);
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) candidates.push_back(exe.parent_path() / kUsersStoreFileName);
  return candidates;
}

Status migrate_legacy_users_file(const std::filesystem::path& target) {
  const std::vector<std::filesystem::path> candidates = legacy_users_file_candidates();
  return migrate_legacy_users_file(target, candidates);
}

Status migrate_legacy_users_file(const std::filesystem::path& target,
                                 std::span<const std::filesystem::path> candidates) {
  // A target that exists, or that cannot be inspected, is never replaced.
  if (!is_missing(target)) return ok_status();

  for (const std::filesystem::path& candidate : candidates) {
    if (candidate == target) continue;  // component by component
    struct stat info {};
    if (inspect_path(candidate, info) != 0 || !S_ISREG(info.st_mode)) continue;

    Result<SealedFileCopy> legacy = read_sealed_file_as_is(candidate);
    if (!legacy.ok()) return make_error(legacy.error_kind(), "Could not read legacy user file: " + legacy.error());
    if (!legacy->plaintext) continue;  // sealed under another key
    if (parse_users_file(*legacy->plaintext).empty()) continue;

    if (const std::filesystem::path dir = target.parent_path(); !dir.empty()) {
      if (Status made = tavin::create_directories(dir); !made.ok()) {
        return make_error(made.error_kind(), "Could not create user data directory: " + made.error());
      }
    }
    // The candidate's bytes as they are, not sealed again.
    if (Status copied = replace_file_atomically(target, legacy->container); !copied.ok()) {
      return make_error(copied.error_kind(), "Could not migrate existing root account: " + copied.error());
    }
    return ok_status();
  }
  return ok_status();
}

}  // namespace tavin
