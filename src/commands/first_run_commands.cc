#include "commands/first_run_commands.h"

#include <filesystem>
#include <utility>

#include "accounts/account_store.h"
#include "accounts/passwords.h"
#include "accounts/roles.h"
#include "base/file_io.h"
#include "base/text.h"
#include "workspace/workspace_names.h"

namespace tavin {

namespace {

std::string directory_error(const std::string& host_error) {
  return "Could not resolve user data directory: " + host_error;
}

SetupResult refused(std::string_view message) { return SetupResult{false, std::string(message)}; }

}  // namespace

Result<bool> check_if_system_is_empty_command(AppHandle& app) {
  Result<std::filesystem::path> dir = app.app_data_dir();
  if (!dir.ok()) return make_error(directory_error(dir.error()));
  return is_missing(dir.value() / kUsersStoreFileName);
}

SetupResult initialize_root_account_command(AppHandle& app, AppState& state, const std::string& username,
                                            const std::string& password) {
  if (is_blank(username) || is_blank(password)) return refused(kRootBlankFields);
  {
    auto db = state.db.lock();
    Result<std::filesystem::path> dir = app.app_data_dir();
    if (!dir.ok()) return refused(directory_error(dir.error()));
    const std::filesystem::path store = dir.value() / kUsersStoreFileName;
    if (!is_missing(store) || !db->users.empty()) return refused(kRootAlreadyInitialized);
    if (!name_fits_store_line(username)) return refused(kRootNameUnstorable);

    Result<std::string> hash = hash_password(password);
    if (!hash.ok()) return refused(hash.error());
    UserMap accounts;
    accounts.emplace(username, TdbUser{username, std::move(hash).value(), std::string(kRoleAdmin)});
    // The store first: memory changes only once the account is on disk.
    if (Status saved = save_users_file(store, accounts); !saved.ok()) return refused(saved.error());
    db->users = std::move(accounts);
  }
  *state.session.lock() = AuthenticatedSession{username, std::string(kRoleAdmin)};
  return SetupResult{true, std::string(kRootActivated)};
}

}  // namespace tavin
