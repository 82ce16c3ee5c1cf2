// The accounts as the program holds them, and the account store users.tdb
// that keeps them: an encrypted container around one
// "[USER]=name,hash,role" line per account. Also the one-time copy of an
// older store from the working folder or the program's folder.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/user.h"
#include "base/file_io.h"
#include "base/result.h"
#include "workspace/audit_log.h"

namespace tavin {

// The accounts as the running program holds them, beside the open workspace
// in the one shared state (accounts/app_data.h), under its lock.
struct Accounts {
  UserMap users;
  std::filesystem::path store_path;  // the account store, users.tdb
  // The store's version as these accounts last read or wrote it. A save
  // over a store that is no longer that version is refused: another
  // program changed it, and writing would throw its change away unseen.
  FileVersion version;
};

// The store's plaintext: one line per account in the map's order, each
// ending in a line feed. Nothing is escaped.
std::string users_file_text(const UserMap& users);

// The store's lines have no escaping: a comma or a line feed in a name would
// split its line and could even forge a second account, so such names are
// never stored.
bool name_fits_store_line(std::string_view username);

// Seals the accounts and replaces the whole store at `path` atomically,
// creating missing folders; prints "TavinDB: Saved accounts to ..." on
// success. Never changes `users`. Whatever is at `path` is replaced
// unseen: a running state saves through save_accounts.
Status save_users_file(const std::filesystem::path& path, const UserMap& users);

// "The account store PATH was changed by another program since it was
// read; restart TavinDB Studio to see the changes. Your change was not saved."
std::string account_store_changed_text(const std::filesystem::path& path);

// Saves `accounts.users` to `accounts.store_path` as save_users_file does,
// unless the store is there but no longer the version they last read or
// wrote (`accounts.version`): then nothing is written and the answer is
// account_store_changed_text. Never changes the accounts; a save notes the
// version written.
Status save_accounts(Accounts& accounts);

// Seals the accounts into a new store at `path`, never replacing a file
// there (then "Failed to save user account file: File exists (os error
// 17)"), and sets `version` to the new file's version.
Status create_users_file(const std::filesystem::path& path, const UserMap& users, FileVersion& version);

// Fills `accounts.users` from `accounts.store_path`: a missing store leaves
// them empty (the first run); a store that cannot be read or holds no
// account is an error and changes nothing. Notes the version read in
// `accounts.version` and writes its audit line to `log`.
Status load_users_file(Accounts& accounts, AuditLog& log);

// Reads account lines: lines end at a line feed (a carriage return just
// before it goes with it), lines not starting with "[USER]=" and rests with
// fewer than two commas are ignored, the role runs to the end of the line,
// and a later line replaces an earlier one of the same name.
UserMap parse_users_file(std::string_view text);

// Where an older store may lie, in the order they are tried: the working
// folder, then the running program's folder, each joined with "users.tdb".
std::vector<std::filesystem::path> legacy_users_file_candidates();

// Copies the first older store that opens under the current key and holds
// an account to `target`, byte for byte, when `target` does not exist.
Status migrate_legacy_users_file(const std::filesystem::path& target);

// The same over an explicit candidate list (the default list above).
Status migrate_legacy_users_file(const std::filesystem::path& target,
                                 std::span<const std::filesystem::path> candidates);

}  // namespace tavin
