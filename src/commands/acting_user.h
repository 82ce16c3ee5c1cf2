// Who runs a guarded command, as the role guard found it.
#pragma once

#include <string>

namespace tavin {

// The session's user name at the guard, handed to bodies that must tell
// the acting account from the others.
struct ActingUser {
  std::string username;
};

}  // namespace tavin
