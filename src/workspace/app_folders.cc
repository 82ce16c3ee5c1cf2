/*
 * Finds per-user folders by the XDG rule. folder_from_env takes an absolute path from the named
 * variable, else HOME plus a subfolder, else nothing; the other functions apply it to the
 * application identifier, and data_dir_for turns nothing into an "unknown path" error.
 */
#include "workspace/app_folders.h"

#include <cstdlib>
#include <utility>

namespace tavin {

namespace {

// An unset variable gives null and counts as not absolute, as does any value not starting with
// '/'.
bool is_absolute(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

std::optional<std::filesystem::path> folder_from_env(const char* variable, std::string_view home_subfolder,
                                                     std::string_view identifier) {
  // A relative value is ignored, as the XDG rule asks.
  if (const char* value = std::getenv(variable); is_absolute(value)) {
    return std::filesystem::path(value) / identifier;
  }
  if (const char* home = std::getenv("HOME"); is_absolute(home)) {
    // E.g. HOME=/home/u, ".local/share", "x" gives /home/u/.local/share/x.
    return std::filesystem::path(home) / home_subfolder / identifier;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> app_folder_from_env(const char* variable, std::string_view home_subfolder) {
  return folder_from_env(variable, home_subfolder, kAppIdentifier);
}

Result<std::filesystem::path> data_dir_for(std::string_view identifier) {
  std::optional<std::filesystem::path> folder = folder_from_env("XDG_DATA_HOME", ".local/share", identifier);
  if (!folder) return make_error("unknown path");
  return std::move(*folder);
}

Result<std::filesystem::path> default_app_data_dir() { return data_dir_for(kAppIdentifier); }

}  // namespace tavin
