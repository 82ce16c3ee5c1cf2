// The account records shared with the rest of the system.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

// The logged-in user: a copy taken when the session was opened.
struct AuthenticatedSession {
  std::string username;
  std::string role;

  bool operator==(const AuthenticatedSession&) const = default;
};

// One account as sent to the page.
struct UserSummary {
  std::string username;
  std::string role;

  bool operator==(const UserSummary&) const = default;
};

// The answer of the first-run command.
struct SetupResult {
  bool success = false;
  std::string message;

  bool operator==(const SetupResult&) const = default;
};

// Compact JSON forms: {"username":..,"role":..}, [..], {"success":..,"message":..}.
std::string to_json(const UserSummary& summary);
std::string to_json(const std::vector<UserSummary>& summaries);
std::string to_json(const SetupResult& result);
// The same, written into the message's own buffer when it has room for the
// whole text and the message needs no escape: then no memory is needed.
std::string to_json(SetupResult&& result);

}  // namespace tavin
