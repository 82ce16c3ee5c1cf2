// A small world for the command tests: a private data folder (the host's
// own rule over an XDG_DATA_HOME of the fixture's), the shared state over it
// with no workspace open and nobody logged in, a scripted application handle
// and a window that does nothing. Commands go through dispatch_command.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/account_store.h"
#include "base/file_io.h"
#include "commands/dispatcher.h"
#include "doubles/fake_host.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "workspace/container.h"
#include "workspace/workspace_names.h"
#include "workspace/workspace_state.h"

namespace tavin::testing {

inline constexpr const char* kSaveRefused = "Permission denied (os error 13)";

class CommandFixture {
  // First, so that they go last: the application's dialog probes wait for
  // the state they lock.
  TempDir temp_;
  ScopedEnv xdg_;
  std::filesystem::path data_dir_;
  std::unique_ptr<AppState> state_;

 public:
  // `accounts` are put in memory and, when `write_store`, in the store.
  explicit CommandFixture(const UserMap& accounts = {}, bool write_store = false)
      : xdg_("XDG_DATA_HOME", temp_.path().c_str()) {
    Result<std::filesystem::path> dir = default_app_data_dir();
    if (!dir.ok()) ADD_FAILURE() << dir.error();
    data_dir_ = dir.ok() ? dir.value() : temp_ / kAppIdentifier;
    std::filesystem::create_directories(data_dir_);
    if (write_store) {
      Status saved = save_users_file(store_path(), accounts);
      EXPECT_TRUE(saved.ok()) << saved.error();
    }
    Result<AppData> data = open_app_data("", data_dir_);
    if (!data.ok()) ADD_FAILURE() << data.error();
    state_ = std::make_unique<AppState>(data.ok() ? std::move(data).value() : AppData{});
    if (!write_store) state_->data.lock()->accounts.users = accounts;
    app.state = state_.get();
  }
  CommandFixture(const CommandFixture&) = delete;
  CommandFixture& operator=(const CommandFixture&) = delete;

  AppState& state() { return *state_; }
  // A folder of the test's own outside the data folder.
  const std::filesystem::path& temp_dir() const { return temp_.path(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::string data_path(std::string_view name) const { return path_to_text(data_dir_ / name); }
  std::filesystem::path store_path() const { return data_dir_ / kUsersStoreFileName; }

  // The reply of the named command; a name the table lacks fails the test.
  CommandReply call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    CommandContext context{*state_, app, window};
    std::optional<CommandReply> reply = dispatch_command(context, name, args.dump());
    if (!reply) {
      ADD_FAILURE() << "no command " << name << " in the command table";
      return {false, "<not found>"};
    }
    return *reply;
  }
  // The reply of a command that must succeed, parsed.
  nlohmann::json ok(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    CommandReply reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.payload;
    return reply.ok ? nlohmann::json::parse(reply.payload) : nlohmann::json();
  }
  // The rejection text of a command that must fail.
  std::string err(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    CommandReply reply = call(name, args);
    EXPECT_FALSE(reply.ok) << name << " succeeded: " << reply.payload;
    return reply.ok ? std::string() : reply.payload;
  }

  // Opens or ends a session directly; the login itself is tested elsewhere.
  void set_session(std::optional<AuthenticatedSession> session) { *state_->session.lock() = std::move(session); }
  std::optional<AuthenticatedSession> session() { return *state_->session.lock(); }
  void login(std::string role) { set_session(AuthenticatedSession{"tester", std::move(role)}); }
  void logout() { set_session(std::nullopt); }

  // Runs `f` on the shared data (workspace, accounts, audit log) under its lock.
  template <class F>
  decltype(auto) with_data(F&& f) {
    auto data = state_->data.lock();
    return f(*data);
  }
  Workspace tables() {
    return with_data([](AppData& data) { return data.workspace.tables; });
  }
  std::vector<std::string> audit_log() {
    return with_data([](AppData& data) { return data.audit_log.lines(); });
  }
  UserMap accounts() { return state_->data.lock()->accounts.users; }
  // The accounts the store file holds now.
  UserMap stored_accounts() {
    Result<std::string> bytes = read_whole_file(store_path());
    if (!bytes.ok()) {
      ADD_FAILURE() << "store unreadable: " << bytes.error();
      return {};
    }
    Result<std::string> text = decrypt_data(bytes.value());
    if (!text.ok()) {
      ADD_FAILURE() << "store does not open: " << text.error();
      return {};
    }
    return parse_users_file(text.value());
  }

  // Opens the workspace `name` of the data folder with `workspace` in it,
  // saved to disk, as an admin.
  void open_workspace(const std::string& name, Workspace workspace = {}) {
    login("admin");
    ok("select_db_command", {{"filename", name}});
    with_data([&](AppData& data) {
      data.workspace.tables = std::move(workspace);
      Status saved = data.workspace.save_to_file();
      ASSERT_TRUE(saved.ok()) << saved.error();
    });
  }

  ScriptedApp app;
  IdleWindow window;
};

// The same world as a test fixture, for TEST_F.
class CommandTest : public ::testing::Test, public CommandFixture {};

// Leaves `lock` unusable, as a holder that failed midway would.
template <class T>
void poison(PoisonLock<T>& lock) {
  try {
    auto held = lock.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace tavin::testing
