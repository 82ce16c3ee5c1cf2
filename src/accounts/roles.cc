/*
 * Checks the logged-in session's role against a command's fixed allowed list under the session
 * lock, answering the user name or one of three denial texts.
 */
#include "accounts/roles.h"

#include <algorithm>

namespace tavin {

bool role_is_allowed(std::string_view role, AllowedRoles allowed) {
  return std::find(allowed.begin(), allowed.end(), role) != allowed.end();
}

Result<std::string> require_role(SessionSlot& session, AllowedRoles allowed) {
  auto guard = session.lock_if_usable();
  // An unusable lock denies outright, before any session is read.
  if (!guard) return make_error(ErrorKind::kDenied, kAuthStateUnavailable);
  const std::optional<AuthenticatedSession>& current = **guard;
  if (!current) return make_error(ErrorKind::kDenied, kAuthRequired);
  if (!role_is_allowed(current->role, allowed)) return make_error(ErrorKind::kDenied, kAccessDenied);
  return current->username;
}

}  // namespace tavin
