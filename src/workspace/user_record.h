// One account as the database state holds it. The accounts belong to the
// one state (under its lock) beside the open workspace; the account store
// in accounts/ reads and writes them.
#pragma once

#include <string>
#include <unordered_map>

namespace tavin {

// One account. Never leaves the native side; stored only as a line of the
// account store.
struct TdbUser {
  std::string username;
  std::string password_hash;
  std::string role;

  bool operator==(const TdbUser&) const = default;
};

// Accounts by user name (key and username are always the same text).
using UserMap = std::unordered_map<std::string, TdbUser>;

}  // namespace tavin
