/*
 * Tests dispatch_command over a small table of test bodies, and handle_bridge_message over the
 * real command table. Before each dispatch the fixture clears the global received record, and the
 * bodies write into it what they got. That lets each test check both the reply (ok, payload, kind)
 * and whether the body ran, and with what. The cases show the order of steps: arguments are read
 * from the JSON text by the row's parameter list, then the row's role guard runs, then the body.
 * The body's result or error becomes the reply's payload, and every refusal carries a kind.
 */
#include "commands/dispatcher.h"

// The dispatcher's header stays free of the JSON library: its callers hand
// the arguments over as a JSON text.
#ifdef INCLUDE_NLOHMANN_JSON_HPP_
#error "commands/dispatcher.h pulls in nlohmann/json.hpp"
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/roles.h"
#include "commands/command_table.h"
#include "doubles/fake_host.h"
#include "workspace/workspace_json.h"

namespace tavin {
namespace {

using nlohmann::json;

using testing::NoApp;
using NoWindow = testing::IdleWindow;

// What the last body run received; reset before every dispatch.
struct Received {
  // Set only by bodies; tests read false as proof that the dispatcher stopped before the body.
  bool ran = false;
  // PassesEveryKindInTableOrder compares these addresses with the fixture's own members, so the
  // host-supplied parameters must be those very objects.
  AppState* state = nullptr;
  AppHandle* app = nullptr;
  AppWindow* window = nullptr;
  std::string name;
  std::uint64_t index = 0;
  std::int32_t direction = 0;
};
// A global, because each body is a plain function handed to command_row as a template argument and
// has no test object to write into.
Received received;

// Every parameter kind, host-supplied ones between JSON ones.
std::string every_kind(AppState& state, std::string_view name, AppHandle& app, std::uint64_t index,
                       AppWindow& window, std::int32_t direction) {
  // The row in test_table lists parameters in this same order, state, text, app, u64, window, i32,
  // so the row's list lines up with the function's parameters by position.
  received = {true, &state, &app, &window, std::string(name), index, direction};
  return "done";
}

Status refuses(const std::string& name) {
  received.ran = true;
  received.name = name;
  // Echoes the given text inside its own error, so a test can see the body's words arrive
  // unchanged.
  return make_error("BODY: refused " + name);
}

// Refuses with the kind `kind` names, in words that say nothing of it.
Result<bool> refuses_as(const std::string& kind) {
  // Finds the ErrorKind whose error_kind_name equals the given text.
  for (ErrorKind k : {ErrorKind::kInvalid, ErrorKind::kNotFound, ErrorKind::kConflict, ErrorKind::kDenied,
                      ErrorKind::kCancelled, ErrorKind::kIo, ErrorKind::kOutOfMemory}) {
    if (error_kind_name(k) == kind) return make_error(k, "BODY: no");
  }
  // A name outside the list, "internal" included, falls through to an error without a kind;
  // EachRefusalSaysItsKind expects the dispatcher to report that as kInternal.
  return make_error("BODY: no");
}

// One body per result type; EachResultTypeHasItsJson lists the payload each one becomes.
Status accepts() { return ok_status(); }
void returns_nothing() { received.ran = true; }
bool returns_bool() { return true; }
Result<bool> fails_bool() { return make_error("no answer"); }
std::string returns_text() { return "say \"hi\"\n"; }
Result<std::vector<UserSummary>> returns_users() {
  return std::vector<UserSummary>{{"root", "admin"}, {"ann", "guest"}};
}
SetupResult returns_setup() { return {true, "ok"}; }

// A guarded body that is told who runs it.
std::string greets(const ActingUser& acting, const std::string& name) {
  received.ran = true;
  received.name = name;
  // Returning the acting user's name puts the guard's user into the payload, so a reply of "ann"
  // shows whose session the guard passed on.
  return acting.username;
}

// A faulty body that throws while holding the data lock.
Status throws(AppState& state) {
  // The lock is held when the exception is thrown, so it unwinds through the lock holder; the test
  // then expects lock_if_usable to answer nothing rather than expose the half-changed filename.
  auto data = state.data.lock();
  data->workspace.filename = "half changed";
  throw std::runtime_error("boom");
}

const std::vector<CommandSpec>& test_table() {
  using namespace param;
  // Built once on first use; only greets_command carries a role list, kAdminAndSu, so it is the
  // only guarded row.
  static const std::vector<CommandSpec> table = {
      command_row<every_kind>("every_kind_command",
                              {state(), text("name"), app(), u64("index"), window(), i32("direction")}),
      command_row<refuses>("refuses_command", {text("name")}),
      command_row<refuses_as>("refuses_as_command", {text("kind")}),
      command_row<accepts>("accepts_command", {}),
      command_row<returns_nothing>("returns_nothing_command", {}),
      command_row<returns_bool>("returns_bool_command", {}),
      command_row<fails_bool>("fails_bool_command", {}),
      command_row<returns_text>("returns_text_command", {}),
      command_row<returns_users>("returns_users_command", {}),
      command_row<returns_setup>("returns_setup_command", {}),
      command_row<throws>("throws_command", {state()}),
      command_row<greets>("greets_command", {acting_user(), text("name")}, kAdminAndSu),
  };
  return table;
}

class DispatcherTest : public ::testing::Test {
 protected:
  std::optional<CommandReply> dispatch(std::string_view name, std::string_view args_text) {
    // Cleared first so that a body run by an earlier case cannot leave ran set for the next one.
    received = {};
    // An empty optional means the name matched no row; handle_bridge_message instead answers with
    // "Command x not found".
    return dispatch_command(context, name, args_text, test_table());
  }

  // Starts with empty data and no session, so a guarded command is refused until a test sets a
  // session.
  AppState state{AppData{}};
  NoApp app;
  NoWindow window;
  // Holds references to the three members above; members are built in declaration order, so this
  // must stay after them.
  CommandContext context{state, app, window};
};

TEST_F(DispatcherTest, PassesEveryKindInTableOrder) {
  // Keys come out of table order and hold both integer extremes, i32 minimum and u64 maximum,
  // which must arrive without loss.
  const auto reply = dispatch("every_kind_command",
                              R"({"direction": -2147483648, "index": 18446744073709551615, "name": " x "})");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->payload, R"("done")");
  EXPECT_EQ(received.state, &state);
  EXPECT_EQ(received.app, &app);
  EXPECT_EQ(received.window, &window);
  EXPECT_EQ(received.name, " x ");  // passed on exactly, not trimmed
  EXPECT_EQ(received.index, 18446744073709551615u);
  EXPECT_EQ(received.direction, -2147483648);
}

TEST_F(DispatcherTest, AcceptedValues) {
  struct Case {
    const char* args;
    std::string name;
    std::uint64_t index;
    std::int32_t direction;
  };
  const Case cases[] = {
      {R"({"name": "", "index": 0, "direction": 2147483647})", "", 0, 2147483647},
      {R"({"name": "a", "index": 7, "direction": 5, "extra": [1, {"x": null}], "Name": 3})", "a", 7, 5},
      {R"({"name": "\u00e9\n", "index": 1, "direction": -1})", "\u00e9\n", 1, -1},
      // Of a repeated key the last value stands, as in the JSON reader's tree.
      {R"({"name": 1, "index": [2], "direction": 3, "name": "b", "index": 4})", "b", 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto reply = dispatch("every_kind_command", c.args);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok) << reply->payload;
    EXPECT_EQ(received.name, c.name);
    EXPECT_EQ(received.index, c.index);
    EXPECT_EQ(received.direction, c.direction);
  }
}

TEST_F(DispatcherTest, ArgumentErrorsStopBeforeTheBody) {
  // Every argument error has the form "invalid args `<param>` for command `<command>`: " followed
  // by the reason.
  const std::string prefix_name = "invalid args `name` for command `every_kind_command`: ";
  const std::string prefix_index = "invalid args `index` for command `every_kind_command`: ";
  const std::string prefix_direction = "invalid args `direction` for command `every_kind_command`: ";
  const std::string missing_name = prefix_name + "command every_kind_command missing required key name";
  struct Case {
    const char* args;
    std::string error;
  };
  // Numbers keep the type the JSON reader gave them: 2.0 and 1e3 count as floating point, not
  // integers, and 18446744073709551616, one past the u64 maximum, is read as a float and shown as
  // 18446744073709552000.0. A negative integer is instead an "invalid value", since its type is
  // right but its range is not.
  const Case cases[] = {
      // Missing keys and arguments that are no object: the first JSON key.
      {R"({})", missing_name},
      {R"([])", missing_name},
      {R"(null)", missing_name},
      {R"("name")", missing_name},
      {"not json", missing_name},
      {R"({"name": "a", )", missing_name},
      {R"({"Name": "a", "index": 1, "direction": 1})", missing_name},
      {R"({"name": "a", "direction": 1})",
       prefix_index + "command every_kind_command missing required key index"},
      {R"({"name": "a", "index": 1})",
       prefix_direction + "command every_kind_command missing required key direction"},
      // Text.
      {R"({"name": null})", prefix_name + "invalid type: null, expected a string"},
      {R"({"name": true})", prefix_name + "invalid type: boolean `true`, expected a string"},
      {R"({"name": 3})", prefix_name + "invalid type: integer `3`, expected a string"},
      {R"({"name": -3})", prefix_name + "invalid type: integer `-3`, expected a string"},
      {R"({"name": 0.5})", prefix_name + "invalid type: floating point `0.5`, expected a string"},
      {R"({"name": ["a"]})", prefix_name + "invalid type: sequence, expected a string"},
      {R"({"name": {"a": 1}})", prefix_name + "invalid type: map, expected a string"},
      // Non-negative integer.
      {R"({"name": "a", "index": "3"})", prefix_index + "invalid type: string \"3\", expected u64"},
      {R"({"name": "a", "index": "q\"\\\n\t\u0001"})",
       prefix_index + "invalid type: string \"q\\\"\\\\\\n\\t\\u{1}\", expected u64"},
      {R"({"name": "a", "index": "/\u007f\u0085\u2028"})",
       prefix_index + "invalid type: string \"/\x7F\xC2\x85\xE2\x80\xA8\", expected u64"},
      {R"({"name": "a", "index": 2.5})", prefix_index + "invalid type: floating point `2.5`, expected u64"},
      {R"({"name": "a", "index": 2.0})", prefix_index + "invalid type: floating point `2.0`, expected u64"},
      {R"({"name": "a", "index": 1e3})", prefix_index + "invalid type: floating point `1000.0`, expected u64"},
      {R"({"name": "a", "index": 1.25e-7})", prefix_index + "invalid type: floating point `0.000000125`, expected u64"},
      {R"({"name": "a", "index": -0.0})", prefix_index + "invalid type: floating point `-0.0`, expected u64"},
      {R"({"name": "a", "index": -12.75})", prefix_index + "invalid type: floating point `-12.75`, expected u64"},
      {R"({"name": "a", "index": 18446744073709551616})",
       prefix_index + "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"name": "a", "index": -1})", prefix_index + "invalid value: integer `-1`, expected u64"},
      {R"({"name": "a", "index": false})", prefix_index + "invalid type: boolean `false`, expected u64"},
      {R"({"name": "a", "index": null})", prefix_index + "invalid type: null, expected u64"},
      // 32-bit signed integer.
      {R"({"name": "a", "index": 1, "direction": 2147483648})",
       prefix_direction + "invalid value: integer `2147483648`, expected i32"},
      {R"({"name": "a", "index": 1, "direction": -2147483649})",
       prefix_direction + "invalid value: integer `-2147483649`, expected i32"},
      {R"({"name": "a", "index": 1, "direction": 1.5})",
       prefix_direction + "invalid type: floating point `1.5`, expected i32"},
      {R"({"name": "a", "index": 1, "direction": "1"})",
       prefix_direction + "invalid type: string \"1\", expected i32"},
      // Only the first bad parameter is reported.
      {R"({"name": 1, "index": "x", "direction": 1e99})",
       prefix_name + "invalid type: integer `1`, expected a string"},
      {R"({"index": -1})", missing_name},
      {R"({"name": "a", "name": {"b": "c"}})", prefix_name + "invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto reply = dispatch("every_kind_command", c.args);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->payload, c.error);
    // Whatever the error, the body must not have been called.
    EXPECT_FALSE(received.ran);
  }
}

// The argument step and the workspace reader describe what they found in
// the same words, numbers and strings alike.
TEST_F(DispatcherTest, FoundValuesReadAsTheWorkspaceReaderDescribesThem) {
  // One value of each JSON type, several float spellings, and a string with escapes and control
  // characters, so both readers must word numbers and strings alike.
  const std::string values[] = {"null", "true", "false", "-7", "0.5", "2.0", "1e3", "-12.75", "1.25e-7",
                                "18446744073709551616", "[1]", R"({"a": 1})", R"("q\"\\\n\t\u0000\u0001\u007f\u0085")"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    // The reader refuses a container as a cell and anything else as a table.
    const bool container = value.front() == '[' || value.front() == '{';
    const Result<Workspace> read = workspace_from_json(
        container ? R"({"t":{"columns":[],"rows":[{"c":)" + value + "}]}}" : R"({"t":)" + value + "}");
    ASSERT_FALSE(read.ok());
    // The reader's "invalid type: {found}".
    const std::string found = read.error().substr(0, read.error().find(", expected "));
    // A text parameter takes strings, so strings go to the integer one.
    const bool text = value.front() == '"';
    const auto reply = dispatch("every_kind_command", text ? R"({"name": "a", "index": )" + value + "}"
                                                           : R"({"name": )" + value + "}");
    ASSERT_TRUE(reply);
    // The expected text joins the workspace reader's found-part with the dispatcher's prefix and
    // expected type, so the two wordings must agree character for character.
    EXPECT_EQ(reply->payload, text ? "invalid args `index` for command `every_kind_command`: " + found + ", expected u64"
                                    : "invalid args `name` for command `every_kind_command`: " + found +
                                          ", expected a string");
  }
}

TEST_F(DispatcherTest, NamesMatchExactly) {
  // Case, surrounding spaces, one character missing or extra, the empty name, and the name without
  // its suffix all miss, since lookup does no trimming or folding.
  for (const char* name : {"Refuses_command", "REFUSES_COMMAND", " refuses_command", "refuses_command ",
                           "refuses_comman", "refuses_command_", "", "refuses"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(dispatch(name, R"({"name": "x"})"));
    EXPECT_FALSE(received.ran);
  }
}

TEST_F(DispatcherTest, BodyErrorReachesThePageUnchanged) {
  // The body's text passes through as it is, even when it reads like a message the dispatcher
  // could give itself.
  const auto reply = dispatch("refuses_command", R"({"name": "Operation cancelled by user."})");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->payload, "BODY: refused Operation cancelled by user.");
}

// The page acts on the kind, never on the words: each failure says its
// kind, from the body's own to the dispatcher's and the guard's.
TEST_F(DispatcherTest, EachRefusalSaysItsKind) {
  // The seven named kinds come from refuses_as's list; "internal" comes from its fallback.
  for (const char* kind :
       {"invalid", "not_found", "conflict", "denied", "cancelled", "io", "out_of_memory", "internal"}) {
    SCOPED_TRACE(kind);
    const auto reply = dispatch("refuses_as_command", json{{"kind", kind}}.dump());
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->payload, "BODY: no");
    EXPECT_EQ(error_kind_name(reply->kind), kind);
  }
  // A body's error without a kind of its own.
  EXPECT_EQ(dispatch("fails_bool_command", "{}")->kind, ErrorKind::kInternal);
  // A missing argument, or one of the wrong type, is refused by the argument step as kInvalid
  // before the body runs.
  EXPECT_EQ(dispatch("refuses_as_command", "{}")->kind, ErrorKind::kInvalid);
  EXPECT_EQ(dispatch("refuses_as_command", R"({"kind": 1})")->kind, ErrorKind::kInvalid);
  // With no session, and then with a guest role outside kAdminAndSu, the guard refuses as kDenied.
  EXPECT_EQ(dispatch("greets_command", R"({"name": "x"})")->kind, ErrorKind::kDenied);
  *state.session.lock() = AuthenticatedSession{"ann", "guest"};
  EXPECT_EQ(dispatch("greets_command", R"({"name": "x"})")->kind, ErrorKind::kDenied);
  *state.session.lock() = std::nullopt;

  // Through a bridge message, over the real table.
  EXPECT_EQ(handle_bridge_message(context, R"({"cmd": "x"})").kind, ErrorKind::kNotFound);
  EXPECT_EQ(handle_bridge_message(context, R"({"cmd": 3})").kind, ErrorKind::kInvalid);
  EXPECT_EQ(handle_bridge_message(context, R"({"cmd": "get_ui_data_command"})").kind, ErrorKind::kDenied);
  *state.session.lock() = AuthenticatedSession{"root", "admin"};
  // The dialog closed without a choice.
  const CommandReply cancelled = handle_bridge_message(context, R"({"cmd": "browse_and_open_db_command"})");
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.payload, "Operation cancelled by user.");
  EXPECT_EQ(cancelled.kind, ErrorKind::kCancelled);
  // A table that is not there: refused before anything is saved.
  state.data.lock()->workspace.filename = "shop.tdb";
  const CommandReply missing =
      handle_bridge_message(context, R"({"cmd": "delete_table_command", "args": {"table": "t"}})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.payload, "Table not found: t");
  EXPECT_EQ(missing.kind, ErrorKind::kNotFound);
}

TEST_F(DispatcherTest, EachResultTypeHasItsJson) {
  struct Case {
    const char* name;
    bool ok;
    std::string payload;
  };
  const Case cases[] = {
      {"accepts_command", true, "null"},
      {"returns_nothing_command", true, "null"},
      {"returns_bool_command", true, "true"},
      {"fails_bool_command", false, "no answer"},
      {"returns_text_command", true, R"("say \"hi\"\n")"},
      {"returns_users_command", true,
       R"([{"username":"root","role":"admin"},{"username":"ann","role":"guest"}])"},
      {"returns_setup_command", true, R"({"success":true,"message":"ok"})"},
      {"refuses_command", false, "BODY: refused "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows get the same arguments: bodies without parameters ignore the keys, and refuses
    // receives an empty name.
    const auto reply = dispatch(c.name, R"({"name": "", "unused": 1})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ok, c.ok);
    EXPECT_EQ(reply->payload, c.payload);
  }
}

// Arguments first, then the row's role guard, then the body with the
// guard's user name.
TEST_F(DispatcherTest, TheGuardRunsAfterTheArgumentsAndBeforeTheBody) {
  struct Case {
    const char* what;
    std::optional<AuthenticatedSession> session;
    const char* args;
    bool ok;
    std::string payload;
    bool ran;
  };
  const Case cases[] = {
      {"bad argument, no session", std::nullopt, R"({"name": 1})", false,
       "invalid args `name` for command `greets_command`: invalid type: integer `1`, expected a string", false},
      {"no session", std::nullopt, R"({"name": "x"})", false, "AUTH_REQUIRED: Please log in first.", false},
      {"role outside the list", AuthenticatedSession{"ann", "user"}, R"({"name": "x"})", false,
       "ACCESS_DENIED: Your account does not have permission for this operation.", false},
      {"allowed role", AuthenticatedSession{"ann", "su"}, R"({"name": "x"})", true, R"("ann")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *state.session.lock() = c.session;
    const auto reply = dispatch("greets_command", c.args);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ok, c.ok);
    EXPECT_EQ(reply->payload, c.payload);
    EXPECT_EQ(received.ran, c.ran);
  }
}

TEST_F(DispatcherTest, ThrowingBodyIsAnsweredAndDoesNotEscape) {
  const auto reply = dispatch("throws_command", "{}");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->payload, "Internal error in throws_command: boom");
  EXPECT_EQ(reply->kind, ErrorKind::kInternal);
  EXPECT_FALSE(state.data.lock_if_usable().has_value());  // the half-made change is never used
  // accepts_command takes no state, so the dispatcher still answers after the data lock became
  // unusable.
  EXPECT_TRUE(dispatch("accepts_command", "{}")->ok);
}

TEST_F(DispatcherTest, BridgeMessages) {
  struct Case {
    const char* message;
    bool ok;
    std::string payload;
  };
  const std::string malformed = R"(Malformed command message: expected {"cmd": name, "args": object})";
  const Case cases[] = {
      {R"({"cmd": "app_drag_command", "args": {}})", true, "null"},
      {R"({"cmd": "app_drag_command"})", true, "null"},
      {R"({"cmd": "x", "args": {}})", false, "Command x not found"},
      {R"({"cmd": " App_drag_command", "args": {}})", false, "Command  App_drag_command not found"},
      {R"({"cmd": 3, "args": {}})", false, malformed},
      {R"({"args": {}})", false, malformed},
      {R"(["app_drag_command"])", false, malformed},
      {R"({"cmd": "app_drag_command", )", false, malformed},
      {"", false, malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CommandReply reply = handle_bridge_message(context, c.message);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.payload, c.payload);
  }
}

TEST(CommandTable, EveryRowHasACommandNameOfItsOwn) {
  std::vector<std::string_view> seen;
  for (const CommandSpec& row : command_table()) {
    SCOPED_TRACE(row.name);
    // Each name ends in _command and is 14 to 32 characters long; logout_command is exactly 14.
    EXPECT_TRUE(row.name.ends_with("_command"));
    EXPECT_GE(row.name.size(), 14u);
    EXPECT_LE(row.name.size(), 32u);
    // A name already seen fails, so no two rows share a name.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), row.name), 0);
    seen.push_back(row.name);
  }
}

}  // namespace
}  // namespace tavin
