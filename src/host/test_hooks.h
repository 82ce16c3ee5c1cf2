// What the window-test build of the host does in a person's place: answers
// open-file dialogs from a queue file, and keeps a record of what the host
// let through and what it refused.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "commands/app_handle.h"

namespace tavin::host {

// Open-file dialog answers from a queue file, one answer a line: a path is
// picked, an empty line (or no line) cancels, and a line "\x01" stands for a
// pick that is not a file-system path. The answer is removed.
DialogChoice take_queued_dialog_answer(const std::filesystem::path& queue_file);

// The record of host events ("command TEXT", "refused URI"): `event` is
// added to `record_file` as one line.
Status record_host_event(const std::filesystem::path& record_file, std::string_view event);

}  // namespace tavin::host
