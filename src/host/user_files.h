// The names the host gives the user's files: the open-file dialog's filter
// patterns and where a download the page hands over is saved.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavin::host {

// A GTK file-filter pattern that matches `extension` in any letter case
// ("tdb" gives "*.[tT][dD][bB]"); GTK 3 patterns are case-sensitive.
std::string case_insensitive_pattern(std::string_view extension);

// How many numbered names download_destination tries before it gives up.
inline constexpr unsigned kDownloadNameTries = 999;

// Where a download suggested as `suggested_name` goes in `folder`: only the
// name's last component is used, and an existing file is never replaced:
// " (1)", " (2)", ... go before the extension. A name longer than the
// folder's file system takes is shortened before its extension, never
// inside a UTF-8 character. Fails, naming the file and the folder, when
// the folder cannot be looked into or every name up to
// " (kDownloadNameTries)" is taken.
Result<std::filesystem::path> download_destination(const std::filesystem::path& folder,
                                                   std::string_view suggested_name);

// The notice the page shows when a download cannot be saved: the reason,
// and what to do.
std::string download_failed_text(std::string_view reason);

}  // namespace tavin::host
