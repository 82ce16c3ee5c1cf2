// The four roles, the allowed-role lists the command rows name, and the
// role guard the dispatcher runs for every guarded command.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "accounts/session.h"

namespace tavin {

inline constexpr std::string_view kRoleAdmin = "admin";
inline constexpr std::string_view kRoleSu = "su";
inline constexpr std::string_view kRoleUser = "user";
inline constexpr std::string_view kRoleGuest = "guest";

// The roles that may run one command, fixed per command and never empty.
using AllowedRoles = std::span<const std::string_view>;

namespace role_lists {
inline constexpr std::string_view admin[] = {kRoleAdmin};
inline constexpr std::string_view admin_su[] = {kRoleAdmin, kRoleSu};
inline constexpr std::string_view admin_su_user[] = {kRoleAdmin, kRoleSu, kRoleUser};
inline constexpr std::string_view all[] = {kRoleAdmin, kRoleSu, kRoleUser, kRoleGuest};
}  // namespace role_lists

// The four lists every guarded command uses.
inline constexpr AllowedRoles kAdminOnly{role_lists::admin};
inline constexpr AllowedRoles kAdminAndSu{role_lists::admin_su};
inline constexpr AllowedRoles kAdminSuAndUser{role_lists::admin_su_user};
inline constexpr AllowedRoles kAnyRole{role_lists::all};

// The guard's answers.
inline constexpr std::string_view kAuthStateUnavailable = "Authentication state unavailable.";
inline constexpr std::string_view kAuthRequired = "AUTH_REQUIRED: Please log in first.";
inline constexpr std::string_view kAccessDenied =
    "ACCESS_DENIED: Your account does not have permission for this operation.";

// True when `role` equals one of `allowed` byte for byte ("Admin" is no role).
bool role_is_allowed(std::string_view role, AllowedRoles allowed);

// The session's user name when a session exists and its role is allowed;
// otherwise one of the three texts above. Holds the session lock only for
// the check and changes nothing.
Result<std::string> require_role(SessionSlot& session, AllowedRoles allowed);

}  // namespace tavin
