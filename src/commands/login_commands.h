// Logging in and out: the only commands that fill or empty the session
// slot besides the first-run root account.
#pragma once

#include <string>
#include <string_view>

#include "commands/app_state.h"

namespace tavin {

// The answer of a login that did not open a session.
inline constexpr std::string_view kLoginRefused = "none";

// Opens a session for the account named exactly `username` when `password`
// verifies against its hash, replacing any session, and answers the role as
// stored. Otherwise empties the session slot and answers "none": a failed
// login always ends the session that was open before it. A name no account
// has still costs one password check, against a fixed hash of the system's
// own cost, so the time taken does not tell whether a name exists.
//
// Locks: the data lock first, for the lookup and the check. On success
// it is released before the session is set; on failure the session is
// emptied while it is still held. An unusable lock ends the process.
std::string verify_login_command(AppState& state, const std::string& username, const std::string& password);

// Empties the session slot, whether or not a session was open. Takes no
// data lock.
void logout_command(AppState& state);

}  // namespace tavin
