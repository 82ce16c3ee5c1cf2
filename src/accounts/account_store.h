// The account store users.tdb: an encrypted container around one
// "[USER]=name,hash,role" line per account. Also the one-time copy of an
// older store from the working folder or the program's folder.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/user.h"
#include "base/result.h"
#include "workspace/database.h"

namespace tavin {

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

// Saves `db.users` to `db.users_file` as save_users_file does, unless the
// store is there but no longer the version `db` last read or wrote (in
// `db.users_version`): then nothing is written and the answer is
// account_store_changed_text. Never changes the accounts; a save notes the
// version written.
Status save_accounts(TavinDatabase& db);

// Seals the accounts into a new store at `path`, never replacing a file
// there (then "Failed to save user account file: File exists (os error
// 17)"), and sets `version` to the new file's version.
Status create_users_file(const std::filesystem::path& path, const UserMap& users, FileVersion& version);

// Fills `db.users` from `db.users_file`: a missing store leaves them empty
// (the first run); a store that cannot be read or holds no account is an
// error and changes nothing. Notes the version read in `db.users_version`.
Status load_users_file(TavinDatabase& db);

// The database state as start-up makes it: TavinDatabase::create, then the
// account store read into it.
Result<TavinDatabase> open_database(std::string filename, std::filesystem::path database_dir,
                                    std::filesystem::path users_file);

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
