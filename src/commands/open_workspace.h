// The commands that change tables, columns and rows, and the import, work
// on the open workspace. With none open (a fresh start before any pick in
// the list) they refuse before they change anything: a save would have no
// file to go to, and the system's text about an empty path would tell the
// user nothing.
#pragma once

#include <string_view>

#include "base/result.h"
#include "workspace/workspace_state.h"

namespace tavin {

inline constexpr std::string_view kNoWorkspaceOpenText =
    "No database is open: click one in the DATABASES list to open it, or create one with its \"+\".";

// Ok when a workspace is open; otherwise kNoWorkspaceOpenText. Called with
// the data lock held, before the command's change.
inline Status require_open_workspace(const WorkspaceState& workspace) {
  if (workspace.filename.empty()) return make_error(ErrorKind::kInvalid, kNoWorkspaceOpenText);
  return ok_status();
}

}  // namespace tavin
