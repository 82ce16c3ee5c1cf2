// A small world for the command tests: a data folder in a temporary folder,
// the shared state with no workspace open, a scripted open-file dialog and a
// window that does nothing. Commands go through dispatch_command.
#pragma once

#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "commands/dispatcher.h"
#include "support/failing_rename.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "workspace/database.h"
#include "workspace/workspace_names.h"

namespace tavin::testing {

// Answers the scripted choices in order and records what it was asked.
// While it is "open" it checks, from another thread, that the database
// lock is free.
class ScriptedApp : public AppHandle {
 public:
  std::deque<DialogChoice> choices;
  std::vector<FileFilter> filters_shown;
  AppState* state = nullptr;
  bool lock_was_free = true;

  DialogChoice open_file_dialog(const FileFilter& filter) override {
    filters_shown.push_back(filter);
    if (state) {
      // Kept in a member: if the lock is held, the probe finishes only once
      // the command lets go of it, after this call has returned.
      probes_.push_back(std::async(std::launch::async, [s = state] { auto held = s->db.lock(); }));
      lock_was_free = lock_was_free && probes_.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
    if (choices.empty()) return DialogChoice{};
    DialogChoice next = choices.front();
    choices.pop_front();
    return next;
  }
  Result<std::filesystem::path> app_data_dir() override { return make_error("unknown path"); }

 private:
  std::vector<std::future<void>> probes_;
};

inline constexpr const char* kSaveRefused = "Permission denied (os error 13)";

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    std::filesystem::create_directories(data_dir());
    Result<TavinDatabase> db = TavinDatabase::create("", data_dir(), data_dir() / kUsersStoreFileName);
    if (!db.ok()) ADD_FAILURE() << db.error();
    state_ = std::make_unique<AppState>(std::move(db).value());
    app_.state = state_.get();
  }

  std::filesystem::path data_dir() const { return temp_ / "data"; }
  std::string data_path(std::string_view name) const { return path_to_text(data_dir() / name); }

  // Opens a session directly; the login itself is tested elsewhere.
  void login(std::string role) { **state_->session.lock_if_usable() = AuthenticatedSession{"tester", std::move(role)}; }
  void logout() { **state_->session.lock_if_usable() = std::nullopt; }

  CommandReply call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    CommandContext context{*state_, app_, window_};
    std::optional<CommandReply> reply = dispatch_command(context, name, args);
    if (!reply) {
      ADD_FAILURE() << "no command " << name;
      return {};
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

  // Runs `f` on the database state under its lock.
  template <class F>
  decltype(auto) with_db(F&& f) {
    auto db = state_->db.lock();
    return f(*db);
  }
  Workspace tables() {
    return with_db([](TavinDatabase& db) { return db.tables; });
  }
  std::vector<std::string> audit_log() {
    return with_db([](TavinDatabase& db) { return db.audit_log; });
  }

  // Opens the workspace `name` of the data folder with `workspace` in it,
  // saved to disk, as an admin.
  void open_workspace(const std::string& name, Workspace workspace = {}) {
    login("admin");
    ok("select_db_command", {{"filename", name}});
    with_db([&](TavinDatabase& db) {
      db.tables = std::move(workspace);
      Status saved = db.save_tdb_format();
      ASSERT_TRUE(saved.ok()) << saved.error();
    });
  }

  TempDir temp_;
  std::unique_ptr<AppState> state_;
  ScriptedApp app_;
  IdleWindow window_;
};

}  // namespace tavin::testing
