// The audit log the page shows: the latest lines of what the program did,
// each "[hh:mm:ss] LEVEL: message" in local time. It lives in memory only
// and belongs to the one shared state, under its lock, beside the open
// workspace and the accounts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavin {

// Audit levels.
inline constexpr std::string_view kLevelSystem = "SYSTEM";
inline constexpr std::string_view kLevelSuccess = "SUCCESS";
inline constexpr std::string_view kLevelAccess = "ACCESS";
inline constexpr std::string_view kLevelSecurity = "SECURITY";

inline constexpr std::size_t kAuditLogLimit = 40;

class AuditLog {
 public:
  // Adds a line, unless `message` is the message of the last line added
  // (whatever its level); the oldest line goes once there are more than
  // kAuditLogLimit.
  void log_event(std::string_view level, std::string_view message);

  // Oldest first, at most kAuditLogLimit.
  const std::vector<std::string>& lines() const { return lines_; }
  bool empty() const { return lines_.empty(); }

 private:
  std::vector<std::string> lines_;
  std::string last_message_;  // what the repeat rule compares with
};

}  // namespace tavin
