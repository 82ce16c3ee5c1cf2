// The shared application state: the data lock over the open workspace, the
// accounts and the audit log together, the session lock, and the data
// folder's lock that start-up took.
// Lock order: the data lock before the session lock.
#pragma once

#include <filesystem>

#include "accounts/app_data.h"
#include "accounts/session.h"
#include "base/file_lock.h"
#include "base/poison_lock.h"

namespace tavin {

struct AppState {
  explicit AppState(AppData app_data, FileLock folder_lock = {})
      : data("database", std::move(app_data)),
        session("session"),
        data_folder_lock(std::move(folder_lock)),
        data_folder_(&data.lock()->data_folder) {}

  // The data folder start-up resolved (AppData::data_folder). Nothing
  // changes it once the state is made, so it is read without the lock.
  const std::filesystem::path& data_folder() const { return *data_folder_; }

  // One lock over the three owners: a command that changes the workspace
  // and writes its audit line, or reads the accounts and logs, does both
  // as one step. Its fatal message still calls it "the database lock".
  PoisonLock<AppData> data;
  SessionSlot session;
  // Held while the state lives, so that no second program works on the
  // same data folder meanwhile.
  FileLock data_folder_lock;

 private:
  const std::filesystem::path* data_folder_;
};

}  // namespace tavin
