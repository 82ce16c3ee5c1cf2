#include "host/user_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/file_io.h"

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

enum class NameState { kFree, kTaken, kUnknown };

// A dangling link is taken too: writing through it would create its target.
// Any failure but "no such file" leaves it open whether the name is free,
// and asking again would answer the same: the caller gives up.
NameState name_state(const std::filesystem::path& path, int& errnum) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return NameState::kTaken;
  errnum = errno;
  return errnum == ENOENT ? NameState::kFree : NameState::kUnknown;
}

// The longest file name the folder's file system takes, in bytes.
std::size_t name_limit(const std::filesystem::path& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// `text` cut to at most `size` bytes, not inside a UTF-8 sequence.
std::string cut_to(std::string text, std::size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  text.resize(size);
  return text;
}

// `stem` + `mark` + `extension`, the stem shortened so that the whole fits
// `limit` bytes. An extension too long to keep is given up with the rest.
std::string fitted_name(const std::string& stem, const std::string& mark, const std::string& extension,
                        std::size_t limit) {
  if (stem.size() + mark.size() + extension.size() <= limit) return stem + mark + extension;
  if (mark.size() + extension.size() < limit) {
    return cut_to(stem, limit - mark.size() - extension.size()) + mark + extension;
  }
  return cut_to(stem + extension, limit - std::min(limit, mark.size())) + mark;
}

}  // namespace

Result<std::filesystem::path> download_destination(const std::filesystem::path& folder,
                                                   std::string_view suggested_name) {
  const std::filesystem::path name = safe_file_name(suggested_name);
  const std::size_t limit = name_limit(folder);
  // ".csv" of "x.csv"; a name that begins with its only dot has none.
  std::string stem = name.stem().string();
  std::string extension = name.extension().string();
  const auto could_not = [&](const std::string& reason) {
    return make_error(ErrorKind::kIo,
                      "Could not save " + path_to_text(name) + " in " + path_to_text(folder) + ": " + reason);
  };
  for (unsigned n = 0; n <= kDownloadNameTries; ++n) {
    const std::string mark = n == 0 ? "" : " (" + std::to_string(n) + ")";
    const std::filesystem::path candidate = folder / fitted_name(stem, mark, extension, limit);
    int errnum = 0;
    switch (name_state(candidate, errnum)) {
      case NameState::kFree:
        return candidate;
      case NameState::kTaken:
        break;
      case NameState::kUnknown:
        return could_not(os_error_text(errnum));
    }
  }
  return could_not("every name up to \"" + fitted_name(stem, " (" + std::to_string(kDownloadNameTries) + ")",
                                                       extension, limit) +
                   "\" is taken");
}

std::string download_failed_text(std::string_view reason) {
  std::string text = "Download Error: ";
  text += reason;
  text += ". Make room in that folder or choose another download folder, then try again.";
  return text;
}

}  // namespace tavin::host
