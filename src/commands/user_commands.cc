/*
 * Manages the account map under the data lock. Each changing command runs its checks and its
 * change inside save_accounts_or_undo with a matching undo. A flag, a saved previous value or an
 * extracted node tells that undo what to restore. Validation sits inside the change, so a refusal
 * leaves the map as it was. Administrator counting keeps at least one administrator and stops the
 * acting one from demoting or deleting their own account.
 */
#include "commands/user_commands.h"

#include <algorithm>
#include <utility>

#include "accounts/account_store.h"
#include "accounts/passwords.h"
#include "accounts/roles.h"
#include "base/text.h"
#include "commands/save_or_undo.h"

namespace tavin {

namespace {

// A role counts as known when the role guard allows it against kAnyRole.
bool is_known_role(std::string_view role) { return role_is_allowed(role, kAnyRole); }

bool is_administrator(const TdbUser& user) { return user.role == kRoleAdmin; }

// Counts the entries whose role equals kRoleAdmin exactly.
std::size_t administrator_count(const UserMap& users) {
  return static_cast<std::size_t>(
      std::count_if(users.begin(), users.end(), [](const auto& entry) { return is_administrator(entry.second); }));
}

}  // namespace

Result<std::vector<UserSummary>> get_all_users_command(AppState& state) {
  auto held = state.data.lock();
  std::vector<UserSummary> summaries;
  summaries.reserve(held->accounts.users.size());
  // Only the name and role go out; the password hash stays in the map.
  for (const auto& [name, user] : held->accounts.users) summaries.push_back(UserSummary{user.username, user.role});
  return summaries;
}

Status save_user_command(AppState& state, const std::string& username, const std::string& password,
                         const std::string& role) {
  auto held = state.data.lock();
  UserMap& users = held->accounts.users;
  bool added = false;  // the undo may also run when memory ran out before the change
  return save_accounts_or_undo(
      held,
      [&]() -> Status {
        // The name is checked for blankness but stored untrimmed; the password need only be
        // non-empty.
        if (is_blank(username) || password.empty() || !is_known_role(role) || !name_fits_store_line(username)) {
          return make_error(ErrorKind::kInvalid, kInvalidAccountData);
        }
        // An existing name is refused rather than overwritten, so this command never replaces a
        // password.
        if (users.contains(username)) return make_error(ErrorKind::kConflict, kUsernameTaken);
        Result<std::string> hash = hash_password(password);
        if (!hash.ok()) return std::move(hash).take_error();
        // The flag is set only after the insert, so the undo never erases an account this call did
        // not add.
        users.emplace(username, TdbUser{username, std::move(hash).value(), role});
        added = true;
        return ok_status();
      },
      [&] {
        if (added) users.erase(username);
      });
}

Status reset_user_password_command(AppState& state, const std::string& username, const std::string& password) {
  auto held = state.data.lock();
  UserMap& users = held->accounts.users;
  UserMap::iterator account;
  std::string previous;
  bool changed = false;  // the undo may also run when memory ran out before the change
  return save_accounts_or_undo(
      held,
      [&]() -> Status {
        // Hashed before the lookup, so an unknown name costs as long as a known one.
        Result<std::string> hash = hash_password(password);
        if (!hash.ok()) return std::move(hash).take_error();
        account = users.find(username);
        if (account == users.end()) return make_error(ErrorKind::kNotFound, kUserNotFound);
        // The old hash is kept so the undo can put it back through the same iterator.
        previous = std::exchange(account->second.password_hash, std::move(hash).value());
        changed = true;
        return ok_status();
      },
      [&] {
        if (changed) account->second.password_hash = std::move(previous);
      });
}

Status update_user_role_command(AppState& state, const ActingUser& acting, const std::string& username,
                                const std::string& role) {
  // Checked before taking the lock, as it needs no shared state.
  if (!is_known_role(role)) return make_error(ErrorKind::kInvalid, kInvalidAccountRole);
  auto held = state.data.lock();
  UserMap& users = held->accounts.users;
  UserMap::iterator account;
  std::string previous;
  bool changed = false;  // the undo may also run when memory ran out before the change
  return save_accounts_or_undo(
      held,
      [&]() -> Status {
        // Demoting oneself is refused even when other administrators remain; keeping the admin
        // role passes.
        if (username == acting.username && role != kRoleAdmin) return make_error(ErrorKind::kDenied, kCannotDemoteSelf);
        // Counted before the lookup: with two administrators, demoting one passes (2 > 1); with
        // one, it is refused. An unknown name falls through to the not-found answer.
        const std::size_t administrators = administrator_count(users);
        account = users.find(username);
        if (account != users.end() && is_administrator(account->second) && role != kRoleAdmin &&
            administrators <= 1) {
          return make_error(ErrorKind::kDenied, kLastAdministrator);
        }
        if (account == users.end()) return make_error(ErrorKind::kNotFound, kUserNotFound);
        // Written even when the role does not change. Copied first, so that
        // the account never holds half an assignment.
        std::string new_role = role;
        previous = std::exchange(account->second.role, std::move(new_role));
        changed = true;
        return ok_status();
      },
      [&] {
        if (changed) account->second.role = std::move(previous);
      });
}

Status delete_user_command(AppState& state, const ActingUser& acting, const std::string& username) {
  auto held = state.data.lock();
  UserMap& users = held->accounts.users;
  UserMap::node_type removed;
  return save_accounts_or_undo(
      held,
      [&]() -> Status {
        // Refused before extraction, so the acting account never leaves the map.
        if (username == acting.username) return make_error(ErrorKind::kDenied, kCannotDeleteSelf);
        removed = users.extract(username);
        if (removed.empty()) return make_error(ErrorKind::kNotFound, kUserNotFound);
        // Counted after extraction: deleting one of two administrators leaves 1 and passes, while
        // deleting the only one leaves 0, so the node goes back and the call is refused.
        if (is_administrator(removed.mapped()) && administrator_count(users) == 0) {
          users.insert(std::move(removed));
          return make_error(ErrorKind::kDenied, kLastAdministrator);
        }
        return ok_status();
      },
      [&] { users.insert(std::move(removed)); });
}

}  // namespace tavin
