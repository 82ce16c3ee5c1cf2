#include "host/long_commands.h"

#include <algorithm>
#include <iterator>

namespace tavin::host {

std::string_view command_name_of(std::string_view message) {
  // Only the head of the message: an import's or a row's arguments can be
  // large, and the command's name comes first.
  constexpr std::string_view kHead = "{\"cmd\":\"";
  if (message.substr(0, kHead.size()) != kHead) return {};
  message.remove_prefix(kHead.size());
  const auto end = message.find_first_of("\"\\");
  if (end == std::string_view::npos || message[end] != '"') return {};
  return message.substr(0, end);
}

bool is_long_command(std::string_view name) {
  static constexpr std::string_view kLong[] = {
      "import_mysql_command",           // reads, parses and saves a whole dump
      "select_db_command",              // opens a workspace, however large
      "browse_and_open_db_command",     // the same, from outside the data folder
      "verify_login_command",           // checks a bcrypt hash
      "initialize_root_account_command",  // makes one
      "save_user_command",              // makes one for a new account
      "reset_user_password_command",    // makes one
  };
  return std::find(std::begin(kLong), std::end(kLong), name) != std::end(kLong);
}

}  // namespace tavin::host
