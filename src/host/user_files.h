// The names the host gives the user's files: the open-file dialog's filter
// patterns and where a download the page hands over is saved.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavin::host {

// A GTK file-filter pattern that matches `extension` in any letter case
// ("tdb" gives "*.[tT][dD][bB]"); GTK 3 patterns are case-sensitive.
std::string case_insensitive_pattern(std::string_view extension);

// Where a download suggested as `suggested_name` goes in `folder`: only the
// name's last component is used, and an existing file is never replaced:
// " (1)", " (2)", ... go before the extension.
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested_name);

}  // namespace tavin::host
