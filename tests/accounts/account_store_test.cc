/*
 * Tests for the account store, each in a folder of its own from TempDir: how the store text is
 * parsed and written, which names fit a store line, how save_users_file writes and fails, how
 * open_app_data loads the store at start-up, and how a legacy store is migrated from a list of
 * candidate paths. Stores are sealed with encrypt_data under the key the environment holds, and OS
 * failures are forced by installing FileSteps overrides with ScopedFileSteps for the length of a
 * scope. Each test checks standard output as well, since loading and saving print progress lines
 * while migration prints nothing.
 */
#include "accounts/account_store.h"
#include "accounts/app_data.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "workspace/container.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Keyed by username through operator[], so a later entry with the same name replaces the earlier
// one, as a later store line does.
UserMap accounts(std::initializer_list<TdbUser> list) {
  UserMap map;
  for (const TdbUser& u : list) map[u.username] = u;
  return map;
}

// value() takes the result unchecked: every test here seals with a key the environment provides.
std::string seal(std::string_view plaintext) { return encrypt_data(plaintext).value(); }

// Sets the key only for this one seal and puts the test key back, so a store sealed here cannot be
// opened by anything the test does next, while later seals still use the test key.
std::string seal_under_other_key(std::string_view plaintext) {
  ::setenv("TAVIN_ENCRYPTION_KEY", "some-other-file-key", 1);
  std::string sealed = seal(plaintext);
  ::setenv("TAVIN_ENCRYPTION_KEY", testing::kTestFileKey, 1);
  return sealed;
}

// A well-formed line whose hash text is never checked: the parser keeps hashes and roles as
// written.
const std::string kRootLine = "[USER]=root,$2b$12$abcdefghijklmnopqrstuv,admin\n";

TEST(ParseUsersFileTest, ReadingRules) {
  struct Case {
    const char* what;
    std::string text;
    UserMap expected;
  };
  // The prefix must be exactly "[USER]=" at the start of a line, in that case; the rest splits at
  // its first two commas only, so "[USER]=ann,h1,admin,extra" gives the role "admin,extra", and a
  // line with fewer than two commas is dropped. Only one CR directly before an LF is removed.
  const std::vector<Case> cases = {
      {"empty text", "", {}},
      {"one line with its line feed", "[USER]=ann,h1,admin\n", accounts({{"ann", "h1", "admin"}})},
      {"last line without line feed", "[USER]=ann,h1,admin", accounts({{"ann", "h1", "admin"}})},
      {"prefix in another case", "[user]=ann,h1,admin\n[User]=bob,h,su\n", {}},
      {"blank before the prefix", " [USER]=ann,h1,admin\n\t[USER]=bob,h,su", {}},
      {"one comma only", "[USER]=ann,h1\n", {}},
      {"no comma", "[USER]=ann\n", {}},
      {"three commas: role keeps the third", "[USER]=ann,h1,admin,extra\n", accounts({{"ann", "h1", "admin,extra"}})},
      {"rest ends at its second comma", "[USER]=ann,h1,\n", accounts({{"ann", "h1", ""}})},
      {"rest of two commas alone", "[USER]=,,\n", accounts({{"", "", ""}})},
      {"CR LF endings", "[USER]=ann,h1,admin\r\n[USER]=bob,h2,su\r\n",
       accounts({{"ann", "h1", "admin"}, {"bob", "h2", "su"}})},
      {"only one CR goes with the LF", "[USER]=ann,h1,admin\r\r\n", accounts({{"ann", "h1", "admin\r"}})},
      {"lone CR at the very end stays", "[USER]=ann,h1,admin\r\n[USER]=bob,h2,su\r",
       accounts({{"ann", "h1", "admin"}, {"bob", "h2", "su\r"}})},
      {"CR inside a name stays", "[USER]=a\rb,h,user\n", accounts({{"a\rb", "h", "user"}})},
      {"later line for one name wins", "[USER]=ann,old,guest\n[USER]=ann,new,su\n", accounts({{"ann", "new", "su"}})},
      {"names are case-sensitive and untrimmed", "[USER]=Ann,h,user\n[USER]=ann ,h,user\n",
       accounts({{"Ann", "h", "user"}, {"ann ", "h", "user"}})},
      {"other lines and blank lines skipped", "# comment\n\n[USER]=ann,h,user\n\n\n", accounts({{"ann", "h", "user"}})},
      {"roles and hashes unchecked", "[USER]=x,not a hash,Administrator\n", accounts({{"x", "not a hash", "Administrator"}})},
  };
  // Each case names itself in the failure message, so a failing row can be found in the table.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_users_file(c.text), c.expected) << c.what;
  }
}

// The check that guards both account-creating commands: a name that fits
// comes back from the store's text as exactly one account of that name; one
// that does not is the kind that would split its line.
TEST(NameFitsStoreLineTest, ExactlyTheNamesThatSurviveTheStoreText) {
  // Names that fit include the empty name, a NUL byte and text that looks like a prefix; every
  // name that fails holds a comma or a line feed, either of which would split or forge a line.
  const struct {
    std::string name;
    bool fits;
  } cases[] = {
      {"ann", true},          {"", true},           {" Ann Lee\t", true}, {"a\rb", true},
      {"[USER]=x", true},     {"a=b;c", true},      {"\xC3\xA9t\xC3\xA9", true},
      {std::string("a\0b", 3), true},
      {"a,b", false},         {",", false},         {"ann\n", false},     {"\n[USER]=forged,h,admin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_fits_store_line(c.name), c.fits);
    // A fitting name must also survive the round trip: writing one account and parsing the text
    // back yields exactly that account.
    if (!c.fits) continue;
    const UserMap stored = parse_users_file(users_file_text(accounts({{c.name, "h", "user"}})));
    EXPECT_EQ(stored, accounts({{c.name, "h", "user"}}));
  }
}

TEST(SaveUsersFileTest, WritesOneLinePerAccountAndReadsBackTheSameMap) {
  TempDir dir;
  // Two folder levels that do not exist yet, so the save has to create the store's directory
  // first.
  const fs::path store = dir / "new" / "data" / "users.tdb";
  // Leading and trailing spaces, a CR, UTF-8 bytes and an all-empty account must all come back
  // unchanged.
  const UserMap users = accounts({{"root", "$2b$12$abc", "admin"},
                                  {"  spaced ", "h", "su"},
                                  {"caf\xC3\xA9\r", "h2", "user"},
                                  {"", "", ""},
                                  {"g", "h3", "guest"}});
  ::testing::internal::CaptureStdout();
  const Status status = save_users_file(store, users);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "TavinDB: Saved accounts to " + store.string() + " with AES-256 Encryption.\n");
  ASSERT_TRUE(status.ok()) << status.error();

  const std::string plaintext = decrypt_data(read_file(store)).value();
  EXPECT_EQ(plaintext, users_file_text(users));
  // Five accounts, five line feeds: one line for each account, including the empty one.
  EXPECT_EQ(std::count(plaintext.begin(), plaintext.end(), '\n'), 5);
  EXPECT_EQ(parse_users_file(plaintext), users);
  struct stat info {};
  ASSERT_EQ(::stat(store.c_str(), &info), 0);
  // Only the owner may read and write the store; the other permission bits stay clear.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The line format itself: prefix, name, hash and role joined by commas, ending in a line feed.
  EXPECT_EQ(users_file_text(accounts({{"a", "h", "r"}})), "[USER]=a,h,r\n");
}

TEST(SaveUsersFileTest, FailuresLeaveTheOldStore) {
  TempDir dir;
  write_file(dir / "plain", "x");
  // A plain file where the store's folder should be makes the directory creation fail with ENOTDIR
  // (error 20).
  const Status no_folder = save_users_file(dir / "plain" / "users.tdb", {});
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), "Failed to create user data directory: Not a directory (os error 20)");

  // Every step except the rename runs for real, so the new content is written and then fails to
  // take the store's name.
  class RenameFails : public FileSteps {
    int rename(const char*, const char*) override {
      errno = ENOSPC;
      return -1;
    }
  } steps;
  const fs::path store = dir / "users.tdb";
  write_file(store, seal(kRootLine));
  const std::string before = read_file(store);
  ScopedFileSteps use(steps);
  ::testing::internal::CaptureStdout();
  const Status status = save_users_file(store, accounts({{"other", "h", "admin"}}));
  // A failed save prints no success line.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Failed to save user account file: No space left on device (os error 28)");
  EXPECT_EQ(read_file(store), before);
  // Only "plain" and "users.tdb" remain: the failed write left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

class LoadUsersFileTest : public ::testing::Test {
 protected:
  Result<AppData> create(std::string workspace = "") {
    // An empty workspace name opens no workspace, so only the store is read, from the store's
    // folder under its fixed name.
    return open_app_data(std::move(workspace), store.parent_path());  // every store here is a users.tdb
  }
  TempDir dir;
  fs::path store = dir / "users.tdb";
};

TEST_F(LoadUsersFileTest, MissingStoreIsTheFirstRun) {
  write_file(dir / "plain", "x");
  // A missing file, a missing folder and a folder that is really a plain file all count as a first
  // run: no accounts, no audit line, no output, and no store created.
  for (const fs::path& missing : {dir / "users.tdb", dir / "nope" / "users.tdb", dir / "plain" / "users.tdb"}) {
    store = missing;
    ::testing::internal::CaptureStdout();
    Result<AppData> data = create();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_TRUE(data->accounts.users.empty());
    EXPECT_TRUE(data->audit_log.empty());
    EXPECT_FALSE(fs::exists(missing));
  }
}

TEST_F(LoadUsersFileTest, LoadsAccountsWithOneLineOutAndOneAuditLine) {
  // The CR LF ending of the second line must be read as a plain line feed.
  write_file(store, seal(kRootLine + "[USER]=ann,h,user\r\n"));
  ::testing::internal::CaptureStdout();
  Result<AppData> data = create();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "TavinDB: Successfully decrypted and loaded user accounts.\n");
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(data->accounts.users, parse_users_file(kRootLine + "[USER]=ann,h,user\n"));
  ASSERT_EQ(data->audit_log.lines().size(), 1u);
  // The first ten characters of the audit line are skipped, so only the level and the message are
  // compared.
  EXPECT_EQ(data->audit_log.lines()[0].substr(10),
            " SUCCESS: AES-256 Crypto Shield verified and loaded user credential matrices.");
}

TEST_F(LoadUsersFileTest, TheWorkspaceLoadsBeforeTheAccounts) {
  write_file(store, seal(kRootLine));
  const fs::path workspace = dir / "start.tdb";
  write_file(workspace, seal("{}"));
  ::testing::internal::CaptureStdout();
  Result<AppData> data = create(workspace.string());
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(data.ok()) << data.error();
  // The workspace's audit line comes before the accounts', which fixes the load order.
  ASSERT_EQ(data->audit_log.lines().size(), 2u);
  EXPECT_NE(data->audit_log.lines()[0].find("unsealed datastore vault"), std::string::npos);
  EXPECT_NE(data->audit_log.lines()[1].find("loaded user credential matrices"), std::string::npos);
}

TEST_F(LoadUsersFileTest, FailuresEndTheLoadAndKeepTheFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> lay;
    // Filled in with the store path by the replace call further down.
    std::string message;  // "{}" stands for the store path
  };
  const std::vector<Case> cases = {
      {"another key", [](const fs::path& p) { write_file(p, seal_under_other_key(kRootLine)); },
       "Could not decrypt account store {}: Decryption failure (Invalid key or altered file): Error. The file has "
       "been preserved."},
      {"no valid accounts", [](const fs::path& p) { write_file(p, seal("[user]=a,b,c\n[USER]=only,one\n")); },
       "Account store {} has no valid accounts. The file has been preserved."},
      {"empty plaintext", [](const fs::path& p) { write_file(p, seal("")); },
       "Account store {} has no valid accounts. The file has been preserved."},
      {"too short", [](const fs::path& p) { write_file(p, "tiny"); },
       "Could not decrypt account store {}: Corrupted file: Payload too short to contain unique nonce.. The file has "
       "been preserved."},
      {"empty file", [](const fs::path& p) { write_file(p, ""); },
       "Could not decrypt account store {}: Corrupted file: Payload too short to contain unique nonce.. The file has "
       "been preserved."},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); },
       "Could not read account store {}: Is a directory (os error 21)"},
      {"cannot be inspected (link loop)", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       "Could not read account store {}: Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    store = here / "users.tdb";
    c.lay(store);
    std::error_code ec;
    // Only a regular file has bytes to compare afterwards; the folder and the link loop are
    // checked just for the error.
    const bool is_file = fs::is_regular_file(store, ec);
    const std::string before = is_file ? read_file(store) : "";
    ::testing::internal::CaptureStdout();
    Result<AppData> data = create();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(data.ok());
    std::string expected = c.message;
    expected.replace(expected.find("{}"), 2, store.string());
    EXPECT_EQ(data.error(), expected);
    if (is_file) {
      EXPECT_EQ(read_file(store), before);
    }
  }
}

class MigrationTest : public ::testing::Test {
 protected:
  // Wraps each migration so that any output fails the test.
  Status migrate(std::vector<fs::path> candidates) {
    ::testing::internal::CaptureStdout();
    Status status = migrate_legacy_users_file(target, candidates);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the migration prints nothing";
    return status;
  }

  TempDir dir;
  fs::path cwd_store = dir / "cwd" / "users.tdb";
  fs::path exe_store = dir / "bin" / "users.tdb";
  // The target's folders do not exist until the migration makes them.
  fs::path target = dir / "data" / "app" / "users.tdb";

  void SetUp() override {
    fs::create_directories(cwd_store.parent_path());
    fs::create_directories(exe_store.parent_path());
  }
};

TEST_F(MigrationTest, SkipsAForeignKeyAndCopiesTheNextByteForByte) {
  // The first candidate is sealed under another key, so it does not open and is passed over.
  write_file(cwd_store, seal_under_other_key(kRootLine));
  write_file(exe_store, seal(kRootLine));
  const std::string exe_bytes = read_file(exe_store);
  ASSERT_TRUE(migrate({cwd_store, exe_store}).ok());
  EXPECT_EQ(read_file(target), exe_bytes);
  EXPECT_EQ(read_file(exe_store), exe_bytes) << "the candidate stays";

  // The copied store then loads at start-up.
  ::testing::internal::CaptureStdout();
  // The copied bytes must open under the test key as a complete store.
  Result<AppData> data = open_app_data("", target.parent_path());
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(data->accounts.users, parse_users_file(kRootLine));
}

TEST_F(MigrationTest, SkipsCandidatesThatAreNoStore) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> lay;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"no account", [](const fs::path& p) { write_file(p, seal("[user]=root,h,admin\n")); }},
      {"not a container", [](const fs::path& p) { write_file(p, "plain text"); }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("gone", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both the candidate and the target folder are cleared for each case, so a file from the
    // previous case cannot make the migration look successful.
    fs::remove_all(cwd_store);
    fs::remove_all(target.parent_path());
    c.lay(cwd_store);
    ASSERT_TRUE(migrate({cwd_store}).ok());
    EXPECT_FALSE(fs::exists(target));

    write_file(exe_store, seal(kRootLine));
    // The same bad candidate placed first must not stop a good one after it from being copied.
    ASSERT_TRUE(migrate({cwd_store, exe_store}).ok());
    EXPECT_EQ(read_file(target), read_file(exe_store));
  }
}

TEST_F(MigrationTest, FirstGoodCandidateWinsAndTheRestIsNotExamined) {
  write_file(cwd_store, seal(kRootLine));
  // Reading this link fails, as the next test shows, so a successful migration proves the second
  // candidate was never read.
  fs::create_symlink("/proc/self/mem", exe_store);  // would fail to read
  ASSERT_TRUE(migrate({cwd_store, exe_store}).ok());
  EXPECT_EQ(read_file(target), read_file(cwd_store));
}

// A regular file whose read fails: /proc/self/mem has nothing at offset 0,
// which holds for root as well.
TEST_F(MigrationTest, UnreadableCandidateStopsTheMigration) {
  // A read error is not a skipped candidate: the migration stops here and the good store after it
  // is never copied.
  fs::create_symlink("/proc/self/mem", cwd_store);
  write_file(exe_store, seal(kRootLine));
  const Status status = migrate({cwd_store, exe_store});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Could not read legacy user file: Input/output error (os error 5)");
  EXPECT_FALSE(fs::exists(target));
}

// An existing target is left as it is, and the migration still reports success.
TEST_F(MigrationTest, AnExistingOrUninspectableTargetIsNeverReplaced) {
  write_file(exe_store, seal(kRootLine));
  fs::create_directories(target.parent_path());
  write_file(target, "whatever is there");
  ASSERT_TRUE(migrate({exe_store}).ok());
  EXPECT_EQ(read_file(target), "whatever is there");

  fs::remove(target);
  // A link to its own name, so inspecting the target fails; the migration leaves it untouched and
  // still succeeds.
  fs::create_symlink(target.filename(), target);  // a loop: cannot be inspected
  ASSERT_TRUE(migrate({exe_store}).ok());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
}

TEST_F(MigrationTest, TargetFolderAndCopyFailures) {
  write_file(exe_store, seal(kRootLine));
  write_file(dir / "plain", "x");
  // Inspecting a path under a plain file reports it missing, so the migration goes on to create
  // the folder and fails with ENOTDIR.
  target = dir / "plain" / "users.tdb";
  // The target's folder is a file: inspecting reports "does not exist".
  Status status = migrate({exe_store});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Could not create user data directory: Not a directory (os error 20)");

  target = dir / "data" / "users.tdb";
  // Creating the new target file fails with EROFS; the error keeps the migration's own wording.
  class CreateFails : public FileSteps {
    int open_new(const char*, int, mode_t) override {
      errno = EROFS;
      return -1;
    }
  } steps;
  ScopedFileSteps use(steps);
  status = migrate({exe_store});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Could not migrate existing root account: Read-only file system (os error 30)");
  // The failed copy leaves no target in place.
  EXPECT_FALSE(fs::exists(target));
}

TEST(LegacyCandidatesTest, WorkingFolderFirstThenTheProgramsFolder) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  // Both the candidate list and the default migration are taken from inside the test folder; the
  // old working folder is restored before any assertion, so a failing ASSERT cannot leave the
  // whole test program in the wrong folder.
  fs::current_path(dir.path());
  const std::vector<fs::path> candidates = legacy_users_file_candidates();
  // The default list in use: the store in the working folder is copied.
  write_file(dir / "users.tdb", seal(kRootLine));
  const fs::path target = dir / "data" / "users.tdb";
  const Status status = migrate_legacy_users_file(target);
  fs::current_path(previous);

  ASSERT_EQ(candidates.size(), 2u);
  // The working folder is compared in canonical form, and the second candidate sits next to the
  // running executable.
  EXPECT_EQ(candidates[0], fs::canonical(dir.path()) / "users.tdb");
  EXPECT_EQ(candidates[1], fs::read_symlink("/proc/self/exe").parent_path() / "users.tdb");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_file(target), read_file(dir / "users.tdb"));
}

}  // namespace
}  // namespace tavin
