/*
 * Tests how the host reads a command's name from a raw bridge message and which commands it treats
 * as long. The name is taken only when the message starts exactly with the cmd key and a plain
 * string. Each long command must also be a row of the command table.
 */
#include "host/long_commands.h"

#include <gtest/gtest.h>

#include "commands/command_table.h"

namespace tavin::host {
namespace {

TEST(LongCommandsTest, NameComesFromTheBridgesMessageHead) {
  EXPECT_EQ(command_name_of(R"({"cmd":"import_mysql_command","args":{}})"), "import_mysql_command");
  EXPECT_EQ(command_name_of(R"({"cmd":"verify_login_command","args":{"username":"a"}})"), "verify_login_command");
  // Another form names nothing; then the pointer just stays as it is.
  for (const char* other : {"", "{}", R"({"args":{},"cmd":"x"})", R"( {"cmd":"x"})", R"({"cmd":"x)",
                            R"({"cmd":"a\"b"})", R"({"cmd":7})"}) {
    // A leading space, another key first, an unclosed string, an escaped quote or a number each
    // give the empty name, never part of one.
    EXPECT_EQ(command_name_of(other), "") << other;
  }
}

TEST(LongCommandsTest, OpeningImportingAndPasswordHashesAreLong) {
  for (const char* name : {"import_mysql_command", "select_db_command", "browse_and_open_db_command",
                           "verify_login_command", "initialize_root_account_command", "save_user_command",
                           "reset_user_password_command"}) {
    EXPECT_TRUE(is_long_command(name)) << name;
    // A long name missing from the command table fails here, so a rename in the table must also be
    // made in the long list.
    EXPECT_NE(find_command_row(name, command_table()), nullptr) << name;
  }
  // Matching is exact: a name that only starts with a long one is not long, and neither is the
  // empty name.
  for (const char* name : {"get_ui_data_command", "insert_row_command", "app_drag_command", "logout_command",
                           "", "import_mysql_command_x"}) {
    EXPECT_FALSE(is_long_command(name)) << name;
  }
}

}  // namespace
}  // namespace tavin::host
