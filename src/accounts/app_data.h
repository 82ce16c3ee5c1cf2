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
  WorkspaceState workspace;
  // The grid's search over `workspace`, which the page's snapshots answer from.
  WorkspaceSearch search;
  Accounts accounts;
  AuditLog audit_log;
};

// The data as start-up makes it: the workspace `filename` loaded when not
// empty (WorkspaceState::create), then the account store `store_path` read
// (load_users_file), their audit lines in that order.
Result<AppData> open_app_data(std::string filename, std::filesystem::path data_folder,
                              std::filesystem::path store_path);

}  // namespace tavin
