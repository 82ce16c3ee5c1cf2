/*
 * Checks the window commands through dispatch_command and by direct call, using a RecordingWindow
 * that logs each request it receives in ops. The table test runs every command against every
 * argument text and expects a successful reply with payload "null" and exactly the listed window
 * operations. The toggle test lets the fake window follow its requests, so each maximize call
 * depends on the state the previous call left.
 */
#include "commands/window_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "doubles/fake_host.h"

namespace tavin {
namespace {

using testing::NoApp;
using testing::RecordingWindow;

TEST(WindowCommands, EachAsksTheWindowOnceAndAnswersNull) {
  struct Case {
    const char* command;
    std::optional<bool> maximized;
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {"app_minimize_command", false, {"minimize"}},
      {"app_maximize_command", false, {"maximize"}},
      {"app_maximize_command", true, {"unmaximize"}},
      {"app_maximize_command", std::nullopt, {}},
      {"app_close_command", false, {"close"}},
      {"app_drag_command", false, {"drag"}},
  };
  // Whatever the page sends along is ignored; nobody needs to be logged in.
  const char* const argument_sets[] = {"{}", R"({"window": 1, "state": null})", "null", "[1, 2]", "\"x\""};
  for (const Case& c : cases) {
    for (const char* args : argument_sets) {
      SCOPED_TRACE(std::string(c.command) + " " + args);
      AppState state{AppData{}};
      NoApp app;
      RecordingWindow window;
      // A nullopt maximized state means the window cannot say whether it is maximized, so
      // app_maximize_command requests nothing and ops stays empty.
      window.maximized = c.maximized;
      CommandContext context{state, app, window};
      const std::optional<CommandReply> reply = dispatch_command(context, c.command, args);
      ASSERT_TRUE(reply);
      EXPECT_TRUE(reply->ok);
      EXPECT_EQ(reply->payload, "null");
      EXPECT_EQ(window.ops, c.ops);
    }
  }
}

TEST(WindowCommands, MaximizeTogglesBackAndForth) {
  RecordingWindow window;
  // With follows_requests set, the fake updates maximized after each request. Starting
  // unmaximized, three calls give maximize, unmaximize, maximize and leave the window maximized.
  window.follows_requests = true;
  for (int i = 0; i < 3; ++i) app_maximize_command(window);
  EXPECT_EQ(window.ops, (std::vector<std::string>{"maximize", "unmaximize", "maximize"}));
  EXPECT_EQ(window.maximized, true);
}

}  // namespace
}  // namespace tavin
