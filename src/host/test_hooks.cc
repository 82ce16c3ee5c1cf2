#include "host/test_hooks.h"

#include <string>
#include <utility>

#include "base/file_io.h"

namespace tavin::host {

DialogChoice take_queued_dialog_answer(const std::filesystem::path& queue_file) {
  DialogChoice choice;
  auto content = read_whole_file(queue_file);
  if (!content.ok() || content->empty()) return choice;
  const auto newline = content->find('\n');
  const std::string line = content->substr(0, newline);
  const std::string rest = newline == std::string::npos ? std::string() : content->substr(newline + 1);
  // The queue is rewritten without its first line before that line is used. If the rewrite fails,
  // the default choice is returned and the line stays queued.
  if (!replace_file_atomically(queue_file, rest).ok()) return choice;
  if (line == "\x01") {
    choice.kind = DialogChoice::Kind::kNotAPath;
  } else if (!line.empty()) {
    choice.kind = DialogChoice::Kind::kPath;
    choice.path = line;
  }
  return choice;
}

Status record_host_event(const std::filesystem::path& record_file, std::string_view event) {
  std::string content;
  if (auto old = read_whole_file(record_file); old.ok()) content = std::move(old.value());
  content += event;
  content += '\n';
  return replace_file_atomically(record_file, content);
}

}  // namespace tavin::host
