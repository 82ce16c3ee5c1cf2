// The shared application state: the database lock and the session lock.
// Lock order: the database lock before the session lock.
#pragma once

#include "accounts/session.h"
#include "base/poison_lock.h"
#include "workspace/database.h"

namespace tavin {

struct AppState {
  explicit AppState(TavinDatabase database) : db("database", std::move(database)), session("session") {}

  PoisonLock<TavinDatabase> db;
  SessionSlot session;
};

}  // namespace tavin
