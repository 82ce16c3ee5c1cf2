#include "commands/user_commands.h"

#include <algorithm>
#include <utility>

#include "accounts/account_store.h"
#include "accounts/passwords.h"
#include "accounts/roles.h"
#include "base/text.h"

namespace tavin {

namespace {

bool is_known_role(std::string_view role) { return role_is_allowed(role, kAnyRole); }

bool is_administrator(const TdbUser& user) { return user.role == kRoleAdmin; }

std::size_t administrator_count(const UserMap& users) {
  return static_cast<std::size_t>(
      std::count_if(users.begin(), users.end(), [](const auto& entry) { return is_administrator(entry.second); }));
}

Status save(TavinDatabase& db) { return save_accounts(db); }

}  // namespace

Result<std::vector<UserSummary>> get_all_users_command(AppState& state) {
  auto db = state.db.lock();
  std::vector<UserSummary> summaries;
  summaries.reserve(db->users.size());
  for (const auto& [name, user] : db->users) summaries.push_back(UserSummary{user.username, user.role});
  return summaries;
}

Status save_user_command(AppState& state, const std::string& username, const std::string& password,
                         const std::string& role) {
  auto db = state.db.lock();
  if (is_blank(username) || password.empty() || !is_known_role(role) || !name_fits_store_line(username)) {
    return make_error(kInvalidAccountData);
  }
  if (db->users.contains(username)) return make_error(kUsernameTaken);
  Result<std::string> hash = hash_password(password);
  if (!hash.ok()) return std::move(hash).take_error();
  db->users.emplace(username, TdbUser{username, std::move(hash).value(), role});
  if (Status saved = save(*db); !saved.ok()) {
    db->users.erase(username);
    return saved;
  }
  return ok_status();
}

Status reset_user_password_command(AppState& state, const std::string& username, const std::string& password) {
  auto db = state.db.lock();
  // Hashed before the lookup, so an unknown name costs as long as a known one.
  Result<std::string> hash = hash_password(password);
  if (!hash.ok()) return std::move(hash).take_error();
  const auto account = db->users.find(username);
  if (account == db->users.end()) return make_error(kUserNotFound);
  std::string previous = std::exchange(account->second.password_hash, std::move(hash).value());
  if (Status saved = save(*db); !saved.ok()) {
    account->second.password_hash = std::move(previous);
    return saved;
  }
  return ok_status();
}

Status update_user_role_command(AppState& state, const ActingUser& acting, const std::string& username,
                                const std::string& role) {
  if (!is_known_role(role)) return make_error(kInvalidAccountRole);
  auto db = state.db.lock();
  if (username == acting.username && role != kRoleAdmin) return make_error(kCannotDemoteSelf);
  const std::size_t administrators = administrator_count(db->users);
  const auto account = db->users.find(username);
  if (account != db->users.end() && is_administrator(account->second) && role != kRoleAdmin &&
      administrators <= 1) {
    return make_error(kLastAdministrator);
  }
  if (account == db->users.end()) return make_error(kUserNotFound);
  // Written even when the role does not change.
  std::string previous = std::exchange(account->second.role, role);
  if (Status saved = save(*db); !saved.ok()) {
    account->second.role = std::move(previous);
    return saved;
  }
  return ok_status();
}

Status delete_user_command(AppState& state, const ActingUser& acting, const std::string& username) {
  auto db = state.db.lock();
  if (username == acting.username) return make_error(kCannotDeleteSelf);
  auto removed = db->users.extract(username);
  if (removed.empty()) return make_error(kUserNotFound);
  if (is_administrator(removed.mapped()) && administrator_count(db->users) == 0) {
    db->users.insert(std::move(removed));
    return make_error(kLastAdministrator);
  }
  if (Status saved = save(*db); !saved.ok()) {
    db->users.insert(std::move(removed));
    return saved;
  }
  return ok_status();
}

}  // namespace tavin
