#include "support/child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace tavin::testing {
namespace {

// What the crash tests read from a struck child: a child that works on is
// killed after its steps, and one that gives up first keeps its own exit
// status, which their failure messages show.
TEST(KillMidWork, TellsAKilledChildFromOneThatEndedItself) {
  struct Case {
    const char* name;
    int steps_before_end;  // -1: steps until killed
    int exit_status;
    bool killed;
  };
  const Case cases[] = {
      {"works until killed", -1, 0, true},
      {"fails before any step", 0, 7, false},
      {"fails after two steps", 2, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KilledWork run = kill_mid_work(
        [&](const std::function<void()>& step_done) {
          for (int i = 0; c.steps_before_end < 0 || i < c.steps_before_end; ++i) step_done();
          return c.exit_status;
        },
        std::chrono::milliseconds(c.killed ? 1 : 500));
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.stalled);
    EXPECT_EQ(run.killed, c.killed);
    if (c.killed) {
      EXPECT_GE(run.steps, 1u);
    } else {
      EXPECT_EQ(run.exit_status, c.exit_status);
      EXPECT_EQ(run.steps, static_cast<std::size_t>(c.steps_before_end));
    }
  }
}

}  // namespace
}  // namespace tavin::testing
