/*
 * Tests the first-run commands through CommandFixture. check_if_system_is_empty_command reports
 * whether the account store path exists, and initialize_root_account_command validates the name
 * and password, hashes the password, writes the store and then sets the in-memory accounts and the
 * session. The helpers turn each reply into a bool or a SetupResult so it can be compared.
 * FileSteps subclasses installed with ScopedFileSteps make the store's link fail, or write a rival
 * store at the first open, to drive the failure paths. Several tests poison the state's locks to
 * show that a path takes none of them.
 */
#include "commands/first_run_commands.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "accounts/roles.h"
#include "support/command_fixture.h"
#include "support/test_accounts.h"

namespace tavin::testing {
namespace {

using nlohmann::json;

// Builds the args object that initialize_root_account_command reads.
json root_args(const std::string& name, const std::string& password) {
  return {{"username", name}, {"password", password}};
}

// The SetupResult a reply carries; the command never answers an error.
SetupResult setup_result(const CommandReply& reply) {
  EXPECT_TRUE(reply.ok) << reply.payload;
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(reply.payload);
  EXPECT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed.begin().key(), "success");
  return SetupResult{parsed.at("success").get<bool>(), parsed.at("message").get<std::string>()};
}

// The SetupResult that every refusal carries: success false together with the given message.
SetupResult refusal(std::string message) { return SetupResult{false, std::move(message)}; }

// The reply payload is a bare JSON true or false.
json is_empty(CommandFixture& h) {
  CommandReply reply = h.call("check_if_system_is_empty_command");
  EXPECT_TRUE(reply.ok) << reply.payload;
  return json::parse(reply.payload);
}

// A directory at the store path counts as present. A missing parent folder gives true, not an
// error.
TEST(CheckIfSystemIsEmpty, TellsWhetherTheStoreFileIsMissing) {
  CommandFixture h;
  EXPECT_EQ(is_empty(h), true);
  write_file(h.store_path(), "anything");
  EXPECT_EQ(is_empty(h), false);
  std::filesystem::remove(h.store_path());
  std::filesystem::create_directory(h.store_path());  // present, though no file
  EXPECT_EQ(is_empty(h), false);
  std::filesystem::remove(h.store_path());
  std::filesystem::remove(h.data_dir());  // a missing folder on the path
  EXPECT_EQ(is_empty(h), true);
}

// The folder is the one start-up resolved and locked: the host is not asked
// again, and no lock is taken to read it.
TEST(CheckIfSystemIsEmpty, LooksInTheStatesFolderAndTakesNoLock) {
  CommandFixture h;
  poison(h.state().data);
  poison(h.state().session);
  // The host's data_dir is made to fail, yet the command still answers from the folder in the
  // state.
  h.app.data_dir = make_error("unknown path");
  EXPECT_EQ(is_empty(h), true);
  write_file(h.store_path(), "anything");
  EXPECT_EQ(is_empty(h), false);
}

TEST(InitializeRootAccount, BlankFieldsAreRefusedBeforeAnyLock) {
  // Blank means whitespace of any kind, including a tab and the non-breaking and ideographic
  // spaces.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", kPassword},      {"   ", kPassword}, {"\t\u00a0\u3000", kPassword},
      {"root", ""},         {"root", "  \n"},   {"", ""},
  };
  CommandFixture h;
  poison(h.state().data);  // a lock taken would end the process
  for (const auto& [name, password] : cases) {
    SCOPED_TRACE(json(name).dump() + " / " + json(password).dump());
    EXPECT_EQ(setup_result(h.call("initialize_root_account_command", root_args(name, password))),
              refusal("Username and password cannot be empty! \xE2\x9A\xA0\xEF\xB8\x8F"));
  }
  // After every refusal there is still no session and no store file.
  EXPECT_EQ(h.session(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(h.store_path()));
}

TEST(InitializeRootAccount, CreatesTheStoreThenTheAccountThenTheSession) {
  CommandFixture h;
  // Snapshot of the audit log, used to show that setup adds no line to it.
  const std::vector<std::string> audit_before = h.state().data.lock()->audit_log.lines();
  // Name and password are used as received: blanks and a carriage return stay.
  const std::string name = " Root\r ";
  const std::string password = " secret ";
  CommandReply reply = h.call("initialize_root_account_command", root_args(name, password));
  EXPECT_EQ(reply.payload, "{\"success\":true,\"message\":\"Success! Master root account activated. \xF0\x9F\x9A\x80\"}");

  const UserMap accounts = h.accounts();
  ASSERT_EQ(accounts.size(), 1u);
  const TdbUser& root = accounts.at(name);
  EXPECT_EQ(root.username, name);
  EXPECT_EQ(root.role, "admin");
  // The "$2b$12$" prefix marks a bcrypt hash with cost 12.
  EXPECT_TRUE(root.password_hash.starts_with("$2b$12$"));
  EXPECT_TRUE(verify_password(password, root.password_hash));
  // The trimmed password fails to verify, which shows the stored hash is of the untrimmed text.
  EXPECT_FALSE(verify_password("secret", root.password_hash));
  // The store on disk matches the accounts held in memory.
  EXPECT_EQ(h.stored_accounts(), accounts);
  EXPECT_EQ(h.session(), (AuthenticatedSession{name, "admin"}));
  EXPECT_EQ(h.state().data.lock()->audit_log.lines(), audit_before);

  EXPECT_EQ(is_empty(h), false);
  // The new session is enough for a command that needs a login.
  EXPECT_TRUE(h.call("get_ui_data_command").ok);

  // A second call changes nothing, whoever is logged in by then.
  const std::string store_bytes = read_file(h.store_path());
  // A guest session is set so the test can show that the refusal neither depends on who is logged
  // in nor resets the session.
  h.set_session(AuthenticatedSession{"someone", "guest"});
  EXPECT_EQ(setup_result(h.call("initialize_root_account_command", root_args("other", "pw"))),
            refusal("A root account is already initialized."));
  EXPECT_EQ(h.accounts(), accounts);
  EXPECT_EQ(read_file(h.store_path()), store_bytes);
  EXPECT_EQ(h.session(), (AuthenticatedSession{"someone", "guest"}));
}

TEST(InitializeRootAccount, RefusesWhenAStoreOrAnAccountExists) {
  const UserMap existing = accounts_of({account("admin1", "admin", "$2b$12$stored")});
  {
    SCOPED_TRACE("started with a store");
    CommandFixture h(existing, /*write_store=*/true);
    EXPECT_EQ(h.accounts(), existing);
    EXPECT_EQ(is_empty(h), false);
    const std::string store_bytes = read_file(h.store_path());
    EXPECT_EQ(setup_result(h.call("initialize_root_account_command", root_args("root", "pw"))),
              refusal("A root account is already initialized."));
    EXPECT_EQ(read_file(h.store_path()), store_bytes);
    EXPECT_EQ(h.session(), std::nullopt);
  }
  {
    // Accounts are in memory but there is no file: the command reports the system as empty, yet
    // still refuses the setup, so the refusal also looks at the accounts in memory.
    SCOPED_TRACE("store removed while running, accounts still in memory");
    CommandFixture h(existing);
    EXPECT_EQ(is_empty(h), true);
    EXPECT_EQ(setup_result(h.call("initialize_root_account_command", root_args("root", "pw"))),
              refusal("A root account is already initialized."));
    EXPECT_FALSE(std::filesystem::exists(h.store_path()));
    EXPECT_EQ(h.accounts(), existing);
    EXPECT_EQ(h.session(), std::nullopt);
  }
  {
    // An empty file at the store path counts as an existing store and is left untouched.
    SCOPED_TRACE("a store file that is not even an account store");
    CommandFixture h;
    write_file(h.store_path(), "");
    EXPECT_EQ(setup_result(h.call("initialize_root_account_command", root_args("root", "pw"))),
              refusal("A root account is already initialized."));
    EXPECT_EQ(read_file(h.store_path()), "");
  }
}

TEST(InitializeRootAccount, RefusesNamesTheStoreCannotHold) {
  CommandFixture h;
  // Each of these names holds a comma or a line break; the third one also carries a whole second
  // line.
  for (const std::string name : {"ro,ot", "root\n", "x\n[USER]=forged,hash,admin"}) {
    SCOPED_TRACE(json(name).dump());
    EXPECT_EQ(setup_result(h.call("initialize_root_account_command", root_args(name, kPassword))),
              refusal("Username cannot contain a comma or a line break."));
  }
  EXPECT_TRUE(h.accounts().empty());
  EXPECT_EQ(h.session(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(h.store_path()));
}


// The new store never takes its name: the link that would give it one fails.
class FailingStoreLink : public FileSteps {
 public:
  int link_new(const char*, const char*) override {
    errno = EIO;
    return -1;
  }
};

TEST(InitializeRootAccount, AFailedStoreWriteLeavesNoAccountAndNoSession) {
  CommandFixture h;
  FailingStoreLink failing;
  ScopedFileSteps steps(failing);
  // The refusal leaves the in-memory accounts empty and no session, so neither is set before the
  // store write succeeds.
  EXPECT_EQ(setup_result(h.call("initialize_root_account_command", root_args("root", kPassword))),
            refusal(failed_store_write_text()));
  EXPECT_TRUE(h.accounts().empty());
  EXPECT_EQ(h.session(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(h.store_path()));
}

// Another program's first run writes its store once this one has looked
// for a store and hashed the password, as its own write begins.
class StoreAppearsMidWrite : public FileSteps {
 public:
  StoreAppearsMidWrite(std::filesystem::path store, std::string bytes)
      : store_(std::move(store)), bytes_(std::move(bytes)) {}
  int open_new(const char* path, int flags, mode_t mode) override {
    if (!appeared_) {
      appeared_ = true;
      write_file(store_, bytes_);
    }
    return FileSteps::open_new(path, flags, mode);
  }

 private:
  std::filesystem::path store_;
  std::string bytes_;
  bool appeared_ = false;
};

TEST(InitializeRootAccount, AStoreThatAppearedMeanwhileIsKeptAndRefused) {
  CommandFixture h;
  const UserMap theirs = accounts_of({account("their root", "admin")});
  // The rival store is encrypted just like a real one.
  Result<std::string> sealed = encrypt_data(users_file_text(theirs));
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  StoreAppearsMidWrite other(h.store_path(), sealed.value());
  ScopedFileSteps steps(other);
  EXPECT_EQ(setup_result(h.call("initialize_root_account_command", root_args("root", kPassword))),
            refusal("Another program created the account store " + path_to_text(h.store_path()) +
                    " meanwhile; no root account was made. Restart TavinDB Studio to sign in with its accounts."));
  // The rival's accounts survive on disk, while this program's memory stays without accounts.
  EXPECT_EQ(h.stored_accounts(), theirs);
  EXPECT_TRUE(h.accounts().empty());
  EXPECT_EQ(h.session(), std::nullopt);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(h.data_dir())) {
    names.push_back(entry.path().filename().string());
  }
  // Only users.tdb remains in the folder, so the aborted write left no file of its own behind.
  EXPECT_EQ(names, std::vector<std::string>{"users.tdb"});
}

TEST(InitializeRootAccount, AHashingFailureIsAnswered) {
  CommandFixture h;
  // The 9-byte password holds a NUL byte. hash_password fails on it, and that same error text is
  // the refusal.
  const std::string password("pass\0word", 9);
  EXPECT_EQ(setup_result(h.call("initialize_root_account_command", root_args("root", password))),
            refusal(hash_password(password).error()));
  EXPECT_TRUE(h.accounts().empty());
  EXPECT_EQ(h.session(), std::nullopt);
}

}  // namespace
}  // namespace tavin::testing
