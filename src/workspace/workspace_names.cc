#include "workspace/workspace_names.h"

#include <algorithm>
#include <system_error>

#include "base/text.h"

namespace tavin {

namespace {

constexpr std::string_view kUsersStore = "users.tdb";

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

std::vector<std::string> get_all_tdb_files(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::filesystem::directory_entry& entry = *it;
    std::string name = entry.path().filename().native();
    // Cheap name checks first; only candidates cost a stat.
    if (!has_tdb_extension(name) || equals_ignore_ascii_case(name, kUsersStore) || !is_valid_utf8(name)) continue;
    std::error_code stat_ec;
    if (!std::filesystem::is_regular_file(entry.path(), stat_ec)) continue;
    names.push_back(std::move(name));
  }
  // std::string compares as unsigned bytes, which is the UTF-8 byte order.
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::filesystem::path> database_path_for_name(const std::filesystem::path& dir, std::string_view name) {
  const std::string_view trimmed = trim_unicode(name);
  const bool refused = trimmed.empty() || trimmed == "." || trimmed == ".." ||
                       trimmed.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos ||
                       (trimmed.size() >= 2 && is_ascii_letter(trimmed[0]) && trimmed[1] == ':');
  if (refused) return make_error(std::string(kInvalidDatabaseName));
  std::string file_name(trimmed);
  if (!has_tdb_extension(file_name)) file_name += ".tdb";
  return dir / file_name;
}

}  // namespace tavin
