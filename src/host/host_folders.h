// The per-user folders the window host keeps the application's data and the
// web view's storage in.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace tavin::host {

// The per-user folders of the application `identifier`: its data in
// $XDG_DATA_HOME/IDENTIFIER (an absolute value), else
// ~/.local/share/IDENTIFIER; the web view's cache in $XDG_CACHE_HOME/IDENTIFIER,
// else ~/.cache/IDENTIFIER. The error text is "unknown path".
Result<std::filesystem::path> user_data_dir(std::string_view identifier);
Result<std::filesystem::path> user_cache_dir(std::string_view identifier);

}  // namespace tavin::host
