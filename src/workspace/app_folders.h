// The application's per-user folders: each is named by the application
// identifier inside a base folder chosen by the XDG rule.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace tavin {

// Names the per-user folders that hold the account store, the workspace
// files, the default key setting and the web view's cache.
inline constexpr std::string_view kAppIdentifier = "ambervalesoft.tavindb";

// $VARIABLE/kAppIdentifier when VARIABLE holds an absolute path, else
// $HOME/HOME_SUBFOLDER/kAppIdentifier when HOME does; nothing otherwise.
std::optional<std::filesystem::path> app_folder_from_env(const char* variable, std::string_view home_subfolder);

// The same rule for a folder named `identifier` (the host names its folders
// by the identifier of its configuration).
std::optional<std::filesystem::path> folder_from_env(const char* variable, std::string_view home_subfolder,
                                                     std::string_view identifier);

// The per-user data folder of the application `identifier`:
// $XDG_DATA_HOME/IDENTIFIER, else ~/.local/share/IDENTIFIER, or
// "unknown path".
Result<std::filesystem::path> data_dir_for(std::string_view identifier);

// data_dir_for(kAppIdentifier): the folder of the account store and the
// workspace files.
Result<std::filesystem::path> default_app_data_dir();

}  // namespace tavin
