// Accounts for the command tests: bcrypt hashes made once per program, the
// account maps built from them, and a store write that fails.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <initializer_list>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "accounts/passwords.h"
#include "accounts/user.h"
#include "base/file_io.h"
#include "support/failing_rename.h"

namespace tavin::testing {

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
