#include "workspace/workspace_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "base/file_io.h"
#include "base/text.h"

namespace tavin {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::string_view> file_name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool has_tdb_extension(std::string_view name) {
  const std::optional<std::string_view> ext = file_name_extension(name);
  return ext && equals_ignore_ascii_case(*ext, "tdb");
}

std::vector<std::string> list_workspace_files(const std::filesystem::path& dir) {
  // Listed on every refresh: the plain directory calls cost fewer system
  // calls than a directory_iterator, which counts at small workspaces.
  std::vector<std::string> names;
  // Closed also when a name finds no memory.
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), &::closedir);
  if (listing == nullptr) return names;
  DIR* const stream = listing.get();
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    // Cheap name checks first; only candidates cost a stat, and only when the
    // listing's own file type does not settle it (a link, or none given).
    if (!has_tdb_extension(name) || equals_ignore_ascii_case(name, kUsersStoreFileName) || !is_valid_utf8(name)) continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = ::fstatat(::dirfd(stream), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.emplace_back(name);
  }
  // std::string compares as unsigned bytes, which is the UTF-8 byte order.
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::filesystem::path> workspace_path_for_name(const std::filesystem::path& dir, std::string_view name) {
  const std::string_view trimmed = trim_unicode(name);
  const bool refused = trimmed.empty() || trimmed == "." || trimmed == ".." ||
                       trimmed.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos ||
                       (trimmed.size() >= 2 && is_ascii_letter(trimmed[0]) && trimmed[1] == ':');
  if (refused) return make_error(ErrorKind::kInvalid, kInvalidWorkspaceNameText);
  std::string file_name(trimmed);
  if (!has_tdb_extension(file_name)) file_name += kWorkspaceFileSuffix;
  // The listing hides the account store in any case; a workspace written
  // under its name would be invisible, or overwrite the accounts.
  if (equals_ignore_ascii_case(file_name, kUsersStoreFileName)) {
    return make_error(ErrorKind::kInvalid, kInvalidWorkspaceNameText);
  }
  return dir / file_name;
}

void remove_abandoned_save_files(const std::filesystem::path& dir, std::string_view saved_name) {
  remove_abandoned_temporary_files(dir, kWorkspaceFileSuffix, saved_name);
}

}  // namespace tavin
