// The file key: TAVIN_ENCRYPTION_KEY when it is set to UTF-8 text, else the
// installation's default key setting.
#pragma once

#include <array>
#include <filesystem>

#include "base/result.h"

namespace tavin {

using FileKey = std::array<unsigned char, 32>;

// The key for this call, decided anew each time; never touches a file.
FileKey get_encryption_key();

// The folder that holds the default key setting:
// $XDG_CONFIG_HOME/kAppIdentifier, else ~/.config/kAppIdentifier.
Result<std::filesystem::path> default_key_folder();

// Reads default.key in `folder` (32 printable ASCII characters, a final line
// feed allowed), creating it with 32 random ones (mode 0600) when missing.
// A malformed file is an error and is never replaced. A file that the group
// or others may read is used, with one warning line on standard error.
Result<FileKey> load_or_create_default_key(const std::filesystem::path& folder);

// Makes `key` the default key setting for the rest of the process.
void install_default_key(const FileKey& key);

// default_key_folder + load_or_create_default_key + install_default_key:
// what start-up calls once. Does nothing, and touches no file, while
// TAVIN_ENCRYPTION_KEY decides the key.
Status load_default_key_setting();

}  // namespace tavin
