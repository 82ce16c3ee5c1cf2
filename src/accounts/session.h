// The session slot: who is logged in, behind its own lock.
#pragma once

#include <optional>

#include "accounts/user.h"
#include "base/poison_lock.h"

namespace tavin {

using SessionSlot = PoisonLock<std::optional<AuthenticatedSession>>;

}  // namespace tavin
