// Workspace files by name: the listing of the data folder, the rule that
// turns a name typed in the page into a file directly inside that folder,
// and the clean-up of what saves cut short left there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavin {

inline constexpr std::string_view kInvalidWorkspaceNameText =
    "Invalid database name. Use a simple filename without folders.";

// What the name of every workspace file the data folder lists, and of the
// account store, ends in (in any ASCII case).
inline constexpr std::string_view kWorkspaceFileSuffix = ".tdb";

// The account store's file name in the data folder. Compared in any ASCII
// case: no workspace may be stored, listed or opened by name under it.
inline constexpr std::string_view kUsersStoreFileName = "users.tdb";

// The text after the last '.', when the text before that '.' is not empty;
// nothing otherwise ("a.tdb" -> "tdb", "..tdb" -> "tdb", ".tdb" -> none,
// "demo." -> "").
std::optional<std::string_view> file_name_extension(std::string_view name);

// True when the name's extension is "tdb" in any ASCII case.
bool has_tdb_extension(std::string_view name);

// The workspace files directly inside `dir`: regular files (after following
// links) with the "tdb" extension in any ASCII case and a UTF-8 name, not
// the account store "users.tdb" in any case; sorted by their bytes. An
// unreadable folder or entry just shrinks the list.
std::vector<std::string> list_workspace_files(const std::filesystem::path& dir);

// `dir` joined with the workspace file for `name`: trimmed of Unicode white
// space, ".tdb" appended unless it already has that extension. Names that
// could reach outside `dir` (separators, "." and "..", drive prefixes, an
// embedded NUL), empty names and names whose file would be the account
// store (in any ASCII case) are refused with kInvalidWorkspaceNameText.
Result<std::filesystem::path> workspace_path_for_name(const std::filesystem::path& dir, std::string_view name);

// Removes from `dir` what saves of workspace files and of the account
// store there left when their process died mid-write (the temporary files
// of remove_abandoned_temporary_files for names ending in
// kWorkspaceFileSuffix); with `saved_name`, also those of the file of that
// name, whatever its name ends in.
void remove_abandoned_save_files(const std::filesystem::path& dir, std::string_view saved_name = {});

}  // namespace tavin
