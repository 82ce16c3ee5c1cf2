// Loading a sealed file: the whole file read, then its container opened in
// the same buffer. Workspace files and the account store load this way.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"

namespace tavin {

// The plaintext of the file at `path`, with `version` set to the version of
// the file that was read. `kind` says what the file is ("database",
// "account store") and `shown` how it is named to the user:
//   "Could not read KIND SHOWN: ERROR" when reading fails,
//   "Could not decrypt KIND SHOWN: ERROR. The file has been preserved."
// when its container does not open.
Result<std::string> read_sealed_file(const std::filesystem::path& path, std::string_view kind,
                                     std::string_view shown, FileVersion& version);

}  // namespace tavin
