// What a command makes of the open-file dialog's answer: the path picked,
// or the refusal every command answers alike.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "commands/app_handle.h"

namespace tavin {

inline constexpr std::string_view kDialogCancelled = "Operation cancelled by user.";
inline constexpr std::string_view kDialogNotAPath = "Failed to resolve path buffer";

// The picked path; kDialogCancelled or kDialogNotAPath when there is none.
inline Result<std::filesystem::path> picked_path(const DialogChoice& choice) {
  switch (choice.kind) {
    case DialogChoice::Kind::kCancelled:
      return make_error(ErrorKind::kCancelled, kDialogCancelled);
    case DialogChoice::Kind::kNotAPath:
      return make_error(ErrorKind::kInvalid, kDialogNotAPath);
    case DialogChoice::Kind::kPath:
      break;
  }
  return choice.path;
}

}  // namespace tavin
