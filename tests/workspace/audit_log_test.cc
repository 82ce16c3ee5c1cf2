/*
 * Checks the audit log's line format, its rule for dropping repeated messages and its cap of forty
 * lines. Each line must be the local time in brackets, then the level, a colon and the message.
 */
#include "workspace/audit_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace tavin {
namespace {

// This gives the local time in the same hh:mm:ss form the log writes, for comparison with a line's
// clock.
std::string clock_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

// The message part of an audit line, after "[hh:mm:ss] ".
std::string without_clock(const std::string& line) { return line.size() > 11 ? line.substr(11) : line; }

TEST(AuditLog, AuditLineIsTheLocalClockLevelAndMessage) {
  AuditLog log;
  // Taking the clock before and after allows the second to tick during the call; the line must
  // show one of the two readings.
  const std::string before = clock_now();
  log.log_event(kLevelAccess, "Column transposition executed inside table 't'");
  const std::string after = clock_now();
  ASSERT_EQ(log.lines().size(), 1u);
  const std::string& line = log.lines()[0];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\[(([01]\d|2[0-3]):[0-5]\d:[0-5]\d)\] (.*))")));
  EXPECT_TRUE(m[1] == before || m[1] == after) << line;
  EXPECT_EQ(m[3], "ACCESS: Column transposition executed inside table 't'");
}

TEST(AuditLog, RepeatRuleComparesTheMessageOnly) {
  struct Entry {
    std::string_view level, message;
  };
  struct Case {
    const char* what;
    std::vector<Entry> logged;
    std::vector<std::string> kept;
  };
  // A message equal to the last kept message is dropped whatever its level, and the comparison is
  // exact. An empty message with nothing logged yet is dropped, as is a second empty message after
  // one was kept.
  const std::vector<Case> cases = {
      {"empty message while nothing logged", {{"SYSTEM", ""}}, {}},
      {"same message, other level", {{"SYSTEM", "a"}, {"SECURITY", "a"}}, {"SYSTEM: a"}},
      {"alternating messages all kept", {{"SYSTEM", "a"}, {"SYSTEM", "b"}, {"SYSTEM", "a"}, {"SYSTEM", "b"}},
       {"SYSTEM: a", "SYSTEM: b", "SYSTEM: a", "SYSTEM: b"}},
      {"empty message after another", {{"ACCESS", "a"}, {"ACCESS", ""}, {"ACCESS", ""}}, {"ACCESS: a", "ACCESS: "}},
      {"exact comparison", {{"SUCCESS", "a"}, {"SUCCESS", "A"}, {"SUCCESS", "a "}},
       {"SUCCESS: a", "SUCCESS: A", "SUCCESS: a "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AuditLog log;
    for (const Entry& e : c.logged) log.log_event(e.level, e.message);
    std::vector<std::string> kept;
    for (const std::string& line : log.lines()) kept.push_back(without_clock(line));
    EXPECT_EQ(kept, c.kept);
  }
}

// Once forty lines are kept, each new line pushes out the oldest: after m41 the front is m2.
TEST(AuditLog, AuditLogKeepsTheLatestForty) {
  AuditLog log;
  for (int i = 1; i <= 40; ++i) log.log_event(kLevelSystem, "m" + std::to_string(i));
  ASSERT_EQ(log.lines().size(), 40u);
  EXPECT_EQ(without_clock(log.lines().front()), "SYSTEM: m1");
  log.log_event(kLevelSystem, "m41");
  ASSERT_EQ(log.lines().size(), 40u);
  EXPECT_EQ(without_clock(log.lines().front()), "SYSTEM: m2");
  EXPECT_EQ(without_clock(log.lines().back()), "SYSTEM: m41");
}

}  // namespace
}  // namespace tavin
