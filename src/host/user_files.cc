#include "host/user_files.h"

#include <cctype>
#include <system_error>

namespace tavin::host {

std::string case_insensitive_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Glob characters stand for themselves.
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

namespace {

// The last component of a name the page suggested, fit to be a file name.
std::string safe_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (unsigned char c : suggested) name += (c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

bool taken(const std::filesystem::path& path) {
  std::error_code ec;
  // A dangling link is taken too: writing through it would create its target.
  const auto status = std::filesystem::symlink_status(path, ec);
  return ec ? ec != std::errc::no_such_file_or_directory : std::filesystem::exists(status);
}

}  // namespace

std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested_name) {
  const std::filesystem::path name = safe_file_name(suggested_name);
  std::filesystem::path candidate = folder / name;
  if (!taken(candidate)) return candidate;
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  for (unsigned n = 1;; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace tavin::host
