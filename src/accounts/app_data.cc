/*
 * Builds the start-up data for one data folder: the workspace is created first, writing into the
 * data's own audit log, then the folder's account store is loaded, and an error from either step
 * is returned in place of the data.
 */
#include "accounts/app_data.h"

#include <utility>

#include "workspace/workspace_names.h"

namespace tavin {

std::filesystem::path account_store_in(const std::filesystem::path& data_folder) {
  return data_folder / kUsersStoreFileName;
}

Result<AppData> open_app_data(std::string filename, std::filesystem::path data_folder) {
  AppData data;
  Result<WorkspaceState> workspace = WorkspaceState::create(std::move(filename), data.audit_log);
  if (!workspace.ok()) return std::move(workspace).take_error();
  data.workspace = std::move(workspace).value();
  // Must be set before load_users_file, which reads the store from accounts.store_path; a missing
  // store there leaves the accounts empty instead of failing.
  data.accounts.store_path = account_store_in(data_folder);
  data.data_folder = std::move(data_folder);
  if (Status users = load_users_file(data.accounts, data.audit_log); !users.ok()) return std::move(users).take_error();
  return data;
}

}  // namespace tavin
