// First run: telling the page whether the account store is missing, and
// creating the root administrator on a system that has no accounts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "accounts/user.h"
#include "base/result.h"
#include "commands/app_state.h"

namespace tavin {

inline constexpr std::string_view kRootBlankFields = "Username and password cannot be empty! \xE2\x9A\xA0\xEF\xB8\x8F";
inline constexpr std::string_view kRootNameUnstorable = "Username cannot contain a comma or a line break.";
inline constexpr std::string_view kRootAlreadyInitialized = "A root account is already initialized.";
inline constexpr std::string_view kRootActivated = "Success! Master root account activated. \xF0\x9F\x9A\x80";

// True when the data folder has no "users.tdb" (the file or a folder on its
// path does not exist); false when it exists or cannot be inspected. Takes
// no lock and does not look at the accounts in memory.
Result<bool> check_if_system_is_empty_command(AppState& state);

// "Another program created the account store PATH meanwhile; no root
// account was made. Restart TavinDB Studio to sign in with its accounts."
std::string root_store_appeared_text(const std::filesystem::path& store);

// Creates the root account {username, hash of password, "admin"} when no
// store file exists and no account is in memory, writes the store before
// memory changes, and opens an "admin" session last. The store is created,
// never replaced: one that another program made while the password was
// being hashed is left as it is and refused with root_store_appeared_text. Name and password are
// used as received (untrimmed). Every refusal is a SetupResult with
// `success` false and leaves accounts and session as they were.
SetupResult initialize_root_account_command(AppState& state, const std::string& username,
                                            const std::string& password);

}  // namespace tavin
