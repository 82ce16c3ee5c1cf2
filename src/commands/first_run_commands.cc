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

SetupResult refused(std::string_view message) { return SetupResult{false, std::string(message)}; }

}  // namespace

std::string root_store_appeared_text(const std::filesystem::path& store) {
  return "Another program created the account store " + path_to_text(store) +
         " meanwhile; no root account was made. Restart TavinDB Studio to sign in with its accounts.";
}

Result<bool> check_if_system_is_empty_command(AppState& state) {
  return is_missing(account_store_in(state.data_folder()));
}

SetupResult initialize_root_account_command(AppState& state, const std::string& username,
                                            const std::string& password) {
  if (is_blank(username) || is_blank(password)) return refused(kRootBlankFields);
  {
    auto held = state.data.lock();
    const std::filesystem::path& store = held->accounts.store_path;
    if (!is_missing(store) || !held->accounts.users.empty()) return refused(kRootAlreadyInitialized);
    if (!name_fits_store_line(username)) return refused(kRootNameUnstorable);

    Result<std::string> hash = hash_password(password);
    if (!hash.ok()) return refused(hash.error());
    UserMap accounts;
    accounts.emplace(username, TdbUser{username, std::move(hash).value(), std::string(kRoleAdmin)});
    // Everything the steps after the store's creation need is made first:
    // once the account is on disk, nothing may fail for want of memory.
    AuthenticatedSession session{username, std::string(kRoleAdmin)};
    SetupResult activated{true, std::string(kRootActivated)};
    // Room for the answer's JSON text around it (to_json(SetupResult&&)).
    activated.message.reserve(activated.message.size() + 32);
    // The store first: memory changes only once the account is on disk.
    FileVersion written;
    if (Status saved = create_users_file(store, accounts, written); !saved.ok()) {
      // A failed create leaves nothing of its own at `store`.
      if (!is_missing(store)) return refused(root_store_appeared_text(store));
      return refused(saved.error());
    }
    held->accounts.users = std::move(accounts);
    held->accounts.version = std::move(written);
    held.release();
    *state.session.lock() = std::move(session);
    return activated;
  }
}

}  // namespace tavin
