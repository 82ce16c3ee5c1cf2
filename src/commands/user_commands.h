// The account management commands of the user manager. Each asks the role
// guard first, changes the accounts in memory, writes the whole store and
// puts the previous state back when that write fails. None touches the
// session.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accounts/user.h"
#include "base/result.h"
#include "commands/acting_user.h"
#include "commands/app_state.h"

namespace tavin {

inline constexpr std::string_view kInvalidAccountData = "Invalid user account data.";
inline constexpr std::string_view kUsernameTaken =
    "That username already exists. Use password reset to change an existing account password.";
inline constexpr std::string_view kInvalidAccountRole = "Invalid account role.";
inline constexpr std::string_view kCannotDemoteSelf = "You cannot remove your own administrator access.";
inline constexpr std::string_view kLastAdministrator = "The system must retain at least one administrator.";
inline constexpr std::string_view kCannotDeleteSelf = "You cannot delete your own active administrator account.";
inline constexpr std::string_view kUserNotFound = "User account not found.";

// admin, su: one summary per account, in the map's order.
Result<std::vector<UserSummary>> get_all_users_command(AppState& state);

// admin: adds {username untrimmed, hash of password, role}. Refuses a blank
// name, an empty password, a role that is not one of the four, and a name
// the store's lines cannot hold (a comma or a line feed).
Status save_user_command(AppState& state, const std::string& username, const std::string& password,
                         const std::string& role);

// admin: hashes `password` (the empty one too) and puts it on the account.
Status reset_user_password_command(AppState& state, const std::string& username, const std::string& password);

// admin: sets the role; never demotes the acting administrator or the last
// administrator.
Status update_user_role_command(AppState& state, const ActingUser& acting, const std::string& username,
                                const std::string& role);

// admin: removes the account; never the acting administrator's own or the
// last administrator.
Status delete_user_command(AppState& state, const ActingUser& acting, const std::string& username);

}  // namespace tavin
