#include "commands/login_commands.h"

#include <utility>

#include "accounts/passwords.h"

namespace tavin {

std::string verify_login_command(AppState& state, const std::string& username, const std::string& password) {
  auto held = state.data.lock();
  const auto account = held->accounts.users.find(username);
  // The check runs under the data lock, so no account change can slip
  // between the lookup and the session.
  if (account == held->accounts.users.end()) {
    // A name no account has costs one check all the same: a quick refusal
    // would tell which names exist.
    (void)verify_password(password, kUnknownAccountHash);
  } else if (verify_password(password, account->second.password_hash)) {
    std::string role = account->second.role;
    held.release();  // never hold both locks on the way in
    *state.session.lock() = AuthenticatedSession{username, role};
    return role;
  }
  // A failed login ends whatever session was open. The data lock is
  // still held: database before session is the system's lock order.
  state.session.lock()->reset();
  return std::string(kLoginRefused);
}

void logout_command(AppState& state) { state.session.lock()->reset(); }

}  // namespace tavin
