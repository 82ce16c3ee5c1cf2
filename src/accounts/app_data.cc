#include "accounts/app_data.h"

#include <utility>

namespace tavin {

Result<AppData> open_app_data(std::string filename, std::filesystem::path data_folder,
                              std::filesystem::path store_path) {
  AppData data;
  Result<WorkspaceState> workspace =
      WorkspaceState::create(std::move(filename), std::move(data_folder), data.audit_log);
  if (!workspace.ok()) return std::move(workspace).take_error();
  data.workspace = std::move(workspace).value();
  data.accounts.store_path = std::move(store_path);
  if (Status users = load_users_file(data.accounts, data.audit_log); !users.ok()) return std::move(users).take_error();
  return data;
}

}  // namespace tavin
