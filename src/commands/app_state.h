// The shared application state: the database lock and the session lock,
// and the data folder's lock that start-up took.
// Lock order: the database lock before the session lock.
#pragma once

#include "accounts/session.h"
#include "base/file_lock.h"
#include "base/poison_lock.h"
#include "workspace/database.h"

namespace tavin {

struct AppState {
  explicit AppState(TavinDatabase database, FileLock folder_lock = {})
      : db("database", std::move(database)), session("session"), data_folder_lock(std::move(folder_lock)) {}

  PoisonLock<TavinDatabase> db;
  SessionSlot session;
  // Held while the state lives, so that no second program works on the
  // same data folder meanwhile.
  FileLock data_folder_lock;
};

}  // namespace tavin
