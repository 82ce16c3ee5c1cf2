// A data folder of its own per test, the shared state built on it and the
// dispatcher in front, for the account command tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/account_store.h"
#include "accounts/passwords.h"
#include "base/file_io.h"
#include "commands/dispatcher.h"
#include "support/failing_rename.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "workspace/container.h"
#include "workspace/database.h"
#include "workspace/workspace_names.h"

namespace tavin::testing {

// The host's services: the real XDG data-folder rule, or a forced failure.
class FakeApp : public AppHandle {
 public:
  DialogChoice open_file_dialog(const FileFilter&) override { return {}; }
  Result<std::filesystem::path> app_data_dir() override {
    if (dir_error) return make_error(*dir_error);
    return default_app_data_dir();
  }
  std::optional<std::string> dir_error;
};

// Every store write fails at the rename, leaving the old store in place.
class FailingStoreRename : public FailingRename {
 public:
  FailingStoreRename() : FailingRename(0, EIO) {}
};
inline std::string failed_store_write_text() { return "Failed to save user account file: " + os_error_text(EIO); }

// Bcrypt texts made once per test program: every hash at cost 12 is slow.
inline const std::string& hash_of(const std::string& password) {
  static std::map<std::string, std::string> made;
  auto found = made.find(password);
  if (found == made.end()) {
    Result<std::string> hash = hash_password(password);
    EXPECT_TRUE(hash.ok()) << hash.error();
    found = made.emplace(password, hash.ok() ? hash.value() : std::string()).first;
  }
  return found->second;
}

inline constexpr const char* kPassword = "correct horse";

// Leaves `lock` unusable, as a holder that failed midway would.
template <class T>
void poison(PoisonLock<T>& lock) {
  try {
    auto held = lock.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

class AccountHarness {
 public:
  // `accounts` are put in memory and, when `write_store`, in the store.
  explicit AccountHarness(const UserMap& accounts = {}, bool write_store = false) {
    const char* previous = std::getenv("XDG_DATA_HOME");
    if (previous) previous_xdg_ = previous;
    ::setenv("XDG_DATA_HOME", xdg_.path().c_str(), 1);
    data_dir_ = default_app_data_dir().value();
    std::filesystem::create_directories(data_dir_);
    if (write_store) {
      Status saved = save_users_file(store_path(), accounts);
      EXPECT_TRUE(saved.ok()) << saved.error();
    }
    Result<TavinDatabase> db = open_database("", data_dir_, store_path());
    if (!db.ok()) throw std::runtime_error(db.error());
    state_ = std::make_unique<AppState>(std::move(db).value());
    if (!write_store) state_->db.lock()->users = accounts;
    context_ = std::make_unique<CommandContext>(CommandContext{*state_, app, window});
  }
  ~AccountHarness() {
    if (previous_xdg_) {
      ::setenv("XDG_DATA_HOME", previous_xdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  AccountHarness(const AccountHarness&) = delete;
  AccountHarness& operator=(const AccountHarness&) = delete;

  AppState& state() { return *state_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path store_path() const { return data_dir_ / kUsersStoreFileName; }

  // The reply of the named command; a name the table lacks fails the test.
  CommandReply call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    std::optional<CommandReply> reply = dispatch_command(*context_, name, args);
    if (!reply) {
      ADD_FAILURE() << "no command " << name << " in the command table";
      return {false, "<not found>"};
    }
    return *reply;
  }

  void set_session(std::optional<AuthenticatedSession> session) { *state_->session.lock() = std::move(session); }
  std::optional<AuthenticatedSession> session() { return *state_->session.lock(); }
  UserMap accounts() { return state_->db.lock()->users; }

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

  FakeApp app;
  IdleWindow window;

 private:
  TempDir xdg_;
  std::optional<std::string> previous_xdg_;
  std::filesystem::path data_dir_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<CommandContext> context_;
};

inline TdbUser account(const std::string& name, const std::string& role,
                       const std::string& hash = hash_of(kPassword)) {
  return TdbUser{name, hash, role};
}

inline UserMap accounts_of(std::initializer_list<TdbUser> users) {
  UserMap map;
  for (const TdbUser& user : users) map.emplace(user.username, user);
  return map;
}

// The JSON text of a string value, as a command's reply carries it.
inline std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace tavin::testing
