/*
 * Resolves the per-user application-data folder from the environment, as the application
 * identifier's folder under the data home.
 */
#include "commands/app_handle.h"

#include <cstdlib>

namespace tavin {

Result<std::filesystem::path> default_app_data_dir() {
  // XDG: an absolute $XDG_DATA_HOME, else ~/.local/share.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && data_home[0] == '/') return std::filesystem::path(data_home) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  // Neither variable set to an absolute path, e.g. HOME="home/x": no folder is guessed.
  return make_error("unknown path");
}

}  // namespace tavin
