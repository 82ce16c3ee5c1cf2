/*
 * Resolves the web view's cache folder through the shared environment-and-fallback folder rule,
 * and reports an unresolvable folder as an error.
 */
#include "host/host_folders.h"

#include <optional>
#include <utility>

#include "workspace/app_folders.h"

namespace tavin::host {

Result<std::filesystem::path> user_cache_dir(std::string_view identifier) {
  std::optional<std::filesystem::path> folder = folder_from_env("XDG_CACHE_HOME", ".cache", identifier);
  if (!folder) return make_error("unknown path");
  return std::move(*folder);
}

}  // namespace tavin::host
