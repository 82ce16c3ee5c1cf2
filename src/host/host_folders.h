// The per-user folder the window host keeps the web view's cache in. (The
// data folder is workspace/app_folders.h's data_dir_for, the one rule the
// whole program follows.)
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace tavin::host {

// The web view's cache folder of the application `identifier`:
// $XDG_CACHE_HOME/IDENTIFIER (an absolute value), else ~/.cache/IDENTIFIER.
// The error text is "unknown path".
Result<std::filesystem::path> user_cache_dir(std::string_view identifier);

}  // namespace tavin::host
