// Every command with one allocation failing, each allocation it makes in
// turn: the answer is a success or a refusal, never a crash; the locks stay
// usable; a refusal changed nothing, in memory or on disk; a success is the
// change a run without the failure makes; memory and disk agree, and the
// next save is not refused as a change by another program.
#include <crypt.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accounts/account_store.h"
#include "support/command_fixture.h"
#include "support/failing_allocations.h"
#include "support/test_accounts.h"

namespace tavin::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A bcrypt text of the lowest cost for `password`: checking it costs
// nothing, so that a login can run at every allocation.
const std::string& cheap_hash(const char* password);

std::string make_cheap_hash(const char* password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  const char salt[16] = "0123456789abcde";
  EXPECT_NE(crypt_gensalt_rn("$2b$", 4, salt, sizeof salt, setting, sizeof setting), nullptr);
  crypt_data area{};
  const char* hashed = crypt_rn(password, setting, &area, sizeof area);
  EXPECT_NE(hashed, nullptr);
  return hashed ? std::string(hashed) : std::string();
}

const std::string& cheap_hash(const char* password) {
  static const std::string made = make_cheap_hash(password);
  return made;
}

constexpr const char* kCheapPassword = "cheap words";

UserMap team() {
  const std::string hash = cheap_hash(kCheapPassword);
  return accounts_of({TdbUser{"tester", hash, "admin"}, TdbUser{"ann", hash, "user"}});
}

Workspace shop() {
  TdbTable t{{{"id", "INT", "", "AUTO_INCREMENT"}, {"a", "TEXT", "", "NONE"}}, {}};
  add_column_keys(t);
  t.rows.push_back(Row{{"id", "1"}, {"a", "one"}});
  t.rows.push_back(Row{{"id", "2"}, {"a", "two"}});
  TdbTable u{{{"b", "TEXT", "", "NONE"}}, {}};
  add_column_keys(u);
  u.rows.push_back(Row{{"b", "x"}});
  return {{"t", t}, {"u", u}};
}

enum class Start {
  kWorkspaceOpen,  // the team's store, "keep" open with the shop, tester signed in as admin
  kSignedOut,      // the same, nobody signed in
  kFreshSystem,    // no store, no accounts, nobody signed in
};

struct Case {
  const char* command;
  json args;
  Start start = Start::kWorkspaceOpen;
  // A file the open-file dialog answers: "dump" or "other" (a workspace).
  const char* dialog = nullptr;
};

// A case is named by its command in test names and messages.
void PrintTo(const Case& c, std::ostream* out) { *out << c.command; }

// An account as compared: a new password hash is made under a fresh salt,
// so only whether it is still the first one counts.
struct Account {
  std::string role;
  bool first_hash = false;
  bool operator==(const Account&) const = default;
};

// What a command may change, to compare before and after.
struct World {
  Workspace tables;
  std::string open_file;  // its name in the data folder
  std::map<std::string, Account> accounts;
  std::optional<AuthenticatedSession> session;
  std::set<std::string> files;

  bool operator==(const World&) const = default;
};

// What differs between two worlds, for a failure's message.
std::string describe_change(const World& a, const World& b) {
  std::string out;
  if (a.tables != b.tables) out += "; the tables";
  if (a.open_file != b.open_file) out += "; the open file " + a.open_file + " -> " + b.open_file;
  if (a.accounts != b.accounts) out += "; the accounts";
  if (a.session != b.session) out += "; the session";
  if (a.files != b.files) {
    out += "; the files:";
    for (const std::string& f : b.files) out += " " + f;
  }
  return out;
}

class CommandRun : public CommandFixture {
 public:
  explicit CommandRun(const Case& c)
      : CommandFixture(c.start == Start::kFreshSystem ? UserMap{} : team(), c.start != Start::kFreshSystem) {
    if (c.start != Start::kFreshSystem) {
      open_workspace("other", shop());
      open_workspace("keep", shop());
      if (c.start == Start::kSignedOut) logout();
    }
    if (c.dialog) {
      fs::path chosen = data_dir() / "other.tdb";
      if (std::string(c.dialog) == "dump") {
        chosen = temp_dir() / "dump.sql";
        write_file(chosen, "CREATE TABLE fresh (\n  a varchar(9)\n);\nINSERT INTO fresh VALUES ('x'), ('y');\n");
      }
      app.choices.push_back(DialogChoice{DialogChoice::Kind::kPath, chosen});
    }
  }

  const std::string first_hash_ = cheap_hash(kCheapPassword);

  World world() {
    World w;
    with_data([&](AppData& data) {
      w.tables = data.workspace.tables;
      w.open_file = fs::path(data.workspace.filename).filename().string();
      for (const auto& [name, user] : data.accounts.users) {
        w.accounts[name] = Account{user.role, user.password_hash == first_hash_};
      }
    });
    w.session = session();
    for (const fs::directory_entry& entry : fs::directory_iterator(data_dir())) {
      w.files.insert(entry.path().filename().string());
    }
    return w;
  }

  // Memory and disk agree, and the next saves are not refused.
  void expect_memory_is_on_disk() {
    with_data([&](AppData& data) {
      if (!data.workspace.filename.empty() && !is_missing(data.workspace.filename)) {
        Result<LoadedWorkspace> on_disk = load_workspace_file(data.workspace.filename);
        ASSERT_TRUE(on_disk.ok()) << on_disk.error();
        EXPECT_EQ(on_disk->tables, data.workspace.tables);
        Status saved = data.workspace.save_to_file();
        EXPECT_TRUE(saved.ok()) << saved.error();
      }
      if (!is_missing(data.accounts.store_path)) {
        Status saved = save_accounts(data.accounts);
        EXPECT_TRUE(saved.ok()) << saved.error();
      }
    });
    if (!is_missing(store_path())) {
      EXPECT_EQ(stored_accounts(), accounts());
    }
  }
};

class EveryAllocation : public ::testing::TestWithParam<Case> {};

TEST_P(EveryAllocation, FailingLeavesAWholeStateAndUsableLocks) {
  const Case& c = GetParam();
  World expected;
  {
    CommandRun clean(c);
    const CommandReply reply = clean.call(c.command, c.args);
    ASSERT_TRUE(reply.ok) << reply.payload;
    expected = clean.world();
  }
  for (long long passing = 0;; ++passing) {
    SCOPED_TRACE("allocation " + std::to_string(passing) + " fails");
    CommandRun run(c);
    const World before = run.world();
    const std::string args = c.args.dump();
    CommandContext context{run.state(), run.app, run.window};
    std::optional<CommandReply> answered;
    bool failed = false;
    {
      FailingAllocationAt failing(passing);
      answered = dispatch_command(context, c.command, args);
      failed = failing.failed();
    }
    ASSERT_TRUE(answered.has_value());
    const CommandReply& reply = *answered;
    ASSERT_TRUE(run.state().data.lock_if_usable().has_value()) << reply.payload;
    ASSERT_TRUE(run.state().session.lock_if_usable().has_value()) << reply.payload;
    if (!failed) {
      EXPECT_TRUE(reply.ok) << reply.payload;
      break;
    }
    const World after = run.world();
    if (reply.ok) {
      EXPECT_TRUE(after == expected) << "a success that is not the change" << describe_change(expected, after);
    } else {
      EXPECT_FALSE(reply.payload.starts_with("Internal error")) << reply.payload;
      EXPECT_TRUE(after == before) << "refused with \"" << reply.payload << "\" but changed"
                                   << describe_change(before, after);
    }
    run.expect_memory_is_on_disk();
    // The next command takes the lock and answers.
    EXPECT_TRUE(run.call("check_if_system_is_empty_command").ok);
    if (::testing::Test::HasFailure()) break;  // one count's failures are enough to read
  }
}

const json kRow = {{"table", "t"}, {"data", R"({"a":"new"})"}};

INSTANTIATE_TEST_SUITE_P(
    Commands, EveryAllocation,
    ::testing::Values(
        Case{"get_ui_data_command", json::object()},
        Case{"select_db_command", {{"filename", "other"}}},
        Case{"browse_and_open_db_command", json::object(), Start::kWorkspaceOpen, "other"},
        Case{"create_new_db_file_command", {{"filename", "fresh"}}},
        Case{"create_table_command", {{"tableName", "fresh"}}},
        Case{"add_column_command",
             {{"table", "t"}, {"name", "c"}, {"colType", "TEXT"}, {"length", ""}, {"attribute", "NONE"}}},
        Case{"delete_table_command", {{"table", "u"}}},
        Case{"move_column_command", {{"table", "t"}, {"index", 0}, {"direction", 1}}},
        Case{"alter_column_command",
             {{"table", "t"}, {"colIndex", 1}, {"newName", "b"}, {"newType", "INT"}, {"newLength", "9"},
              {"newAttribute", "NOT_NULL"}}},
        Case{"insert_row_command", kRow},
        Case{"update_row_command", {{"table", "t"}, {"index", 0}, {"data", R"({"a":"new"})"}}},
        Case{"delete_row_command", {{"table", "t"}, {"index", 0}}},
        Case{"verify_login_command", {{"username", "ann"}, {"password", kCheapPassword}}, Start::kSignedOut},
        Case{"logout_command", json::object()},
        Case{"check_if_system_is_empty_command", json::object()},
        Case{"initialize_root_account_command", {{"username", "root"}, {"password", "first words"}},
             Start::kFreshSystem},
        Case{"get_all_users_command", json::object()},
        Case{"save_user_command", {{"username", "bob"}, {"password", "new words"}, {"role", "user"}}},
        Case{"reset_user_password_command", {{"username", "ann"}, {"password", "new words"}}},
        Case{"update_user_role_command", {{"username", "ann"}, {"role", "su"}}},
        Case{"delete_user_command", {{"username", "ann"}}},
        Case{"app_minimize_command", json::object()},
        Case{"import_mysql_command", {{"activeTable", "t"}}, Start::kWorkspaceOpen, "dump"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.command); });

}  // namespace
}  // namespace tavin::testing
