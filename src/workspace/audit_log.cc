#include "workspace/audit_log.h"

#include <ctime>

namespace tavin {

namespace {

std::string local_clock_text() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  char text[16] = "00:00:00";
  if (::localtime_r(&now, &parts) != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

}  // namespace

void AuditLog::log_event(std::string_view level, std::string_view message) {
  if (message == last_message_) return;
  std::string line = "[" + local_clock_text() + "] ";
  line += level;
  line += ": ";
  line += message;
  lines_.push_back(std::move(line));
  // After the line is in: a line lost for want of memory is no repeat.
  last_message_ = message;
  if (lines_.size() > kAuditLogLimit) lines_.erase(lines_.begin());
}

}  // namespace tavin
