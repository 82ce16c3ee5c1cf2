// What the program holds of its data, by owner: the open workspace, the
// accounts and the audit log. The three travel together under one lock
// (commands/app_state.h), so that a command touching two of them changes
// both or neither as one step.
#pragma once

#include <filesystem>
#include <string>

#include "accounts/account_store.h"
#include "base/result.h"
#include "workspace/audit_log.h"
#include "workspace/workspace_search.h"
#include "workspace/workspace_state.h"

namespace tavin {

struct AppData {
  // The data folder: where workspaces are listed and their bare names
  // resolve, and where the account store lives. Start-up sets it and
  // nothing changes it afterwards (AppState::data_folder reads it without
  // the lock).
  std::filesystem::path data_folder;
  WorkspaceState workspace;
  // The grid's search over `workspace`, which the page's snapshots answer from.
  WorkspaceSearch search;
  Accounts accounts;  // its store is account_store_in(data_folder)
  AuditLog audit_log;
};

// The account store of the data folder `data_folder`: its "users.tdb".
std::filesystem::path account_store_in(const std::filesystem::path& data_folder);

// The data as start-up makes it over `data_folder`: the workspace
// `filename` loaded when not empty (WorkspaceState::create), then the
// folder's account store read (load_users_file), their audit lines in that
// order.
Result<AppData> open_app_data(std::string filename, std::filesystem::path data_folder);

}  // namespace tavin
