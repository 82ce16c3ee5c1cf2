/*
 * Tests the workspace database: creating it, opening sealed workspace files, the audit log and
 * saving. Every test works inside the fixture's temporary folder. The `opened` helper writes a
 * sealed workspace and loads it, so a test can then check that a later failed open or save leaves
 * that state as it was: the filename, tables, audit lines and the file's bytes. Save failures are
 * injected by installing a FileSteps subclass through ScopedFileSteps for one save, which makes
 * one system call fail with EIO. Standard output is captured around calls that print, so its exact
 * text can be checked or thrown away.
 */
#include "workspace/database.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "accounts/account_store.h"
#include "base/file_io.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "workspace/container.h"
#include "workspace/workspace_json.h"
#include "workspace/workspace_names.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Builds two tables: 'people', with two columns and two rows whose second name is `marker`, and an
// empty table 'empty'. Tests compare against a fresh call with the same marker, so two calls with
// equal markers must give equal workspaces.
Workspace sample_workspace(std::string marker) {
  Workspace ws;
  ws["people"].columns = {{"id", "INT", "11", "AUTO_INCREMENT"}, {"name", "VARCHAR", "255", "NOT_NULL"}};
  ws["people"].rows = {Row{{"id", "1"}, {"name", "Ann \"A\" \xC3\xA9"}}, Row{{"id", "2"}, {"name", marker}}};
  ws["empty"] = TdbTable{};
  return ws;
}

// Seals with whatever key the environment holds at the call. If sealing fails, this records a
// non-fatal failure and returns an empty string, so the caller still writes a file and the test
// carries on.
std::string seal(std::string_view plaintext) {
  Result<std::string> sealed = encrypt_data(plaintext);
  EXPECT_TRUE(sealed.ok());
  return sealed.ok() ? sealed.value() : std::string();
}

// Swaps the key variable for just one seal and then puts the test key back, so later seals and
// opens in the same test use the test key.
std::string seal_under_other_key(std::string_view plaintext) {
  ::setenv("TAVIN_ENCRYPTION_KEY", "some-other-file-key", 1);
  std::string sealed = seal(plaintext);
  ::setenv("TAVIN_ENCRYPTION_KEY", testing::kTestFileKey, 1);
  return sealed;
}

// Sorted, so that comparing with an expected list does not depend on the order the directory
// returns its entries.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives the local time as hh:mm:ss, the form the audit line uses. The 16-byte buffer holds those 8
// characters and the terminator.
std::string clock_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

// The message part of an audit line, after "[hh:mm:ss] ".
std::string without_clock(const std::string& line) { return line.size() > 11 ? line.substr(11) : line; }

// The fixture's TempDir gives each test its own empty folder, so file counts and listings start
// from nothing.
class DatabaseTest : public ::testing::Test {
 protected:
  // No workspace name, so nothing is loaded. The account store path points into the temporary
  // folder. A failed create is reported before value() is taken.
  TavinDatabase fresh() {
    Result<TavinDatabase> db = TavinDatabase::create("", dir.path(), dir / kUsersStoreFileName);
    EXPECT_TRUE(db.ok()) << db.error();
    return std::move(db).value();
  }

  // A state with `open` loaded from disk, as after a successful open.
  TavinDatabase opened(const fs::path& open, const Workspace& ws) {
    // The file is written before the open so that the open finds real sealed data. The success
    // line the open prints is captured and dropped.
    write_file(open, seal(workspace_to_json(ws)));
    TavinDatabase db = fresh();
    ::testing::internal::CaptureStdout();
    const Status status = db.open_db(open.string());
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(status.ok()) << status.error();
    return db;
  }

  TempDir dir;
};

TEST_F(DatabaseTest, CreateWithNoNameAndNoStoreLoadsNothing) {
  ::testing::internal::CaptureStdout();
  TavinDatabase db = fresh();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(db.tables.empty());
  EXPECT_TRUE(db.users.empty());
  EXPECT_TRUE(db.audit_log.empty());
  EXPECT_EQ(db.filename, "");
  EXPECT_EQ(db.database_dir, dir.path());
  // The store path is the folder joined with kUsersStoreFileName, and this check pins that name to
  // users.tdb.
  EXPECT_EQ(db.users_file, dir / "users.tdb");
}

TEST_F(DatabaseTest, CreateWithANameLoadsItAndFailsWithItsLoad) {
  const fs::path file = dir / "start.tdb";
  write_file(file, seal(workspace_to_json(sample_workspace("x"))));
  ::testing::internal::CaptureStdout();
  Result<TavinDatabase> db = TavinDatabase::create(file.string(), dir.path(), dir / kUsersStoreFileName);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(db->tables, sample_workspace("x"));

  // Emptying the same file makes create fail with exactly the text open_db gives for an empty
  // file, so create reports its load's error unchanged.
  write_file(file, "");
  Result<TavinDatabase> failed = TavinDatabase::create(file.string(), dir.path(), dir / kUsersStoreFileName);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Database " + file.string() + " is empty and was not opened. The file has been preserved.");
}

TEST_F(DatabaseTest, OpeningAMissingFileStartsAFreshWorkspaceWithoutAFile) {
  write_file(dir / "plain", "x");
  // Missing: the file itself, or a folder on its path (one is a file).
  for (const fs::path& missing : {dir / "nope" / "new.tdb", dir / "plain" / "new.tdb"}) {
    SCOPED_TRACE(missing.string());
    // Each pass loads old.tdb first, so the checks show the missing file replacing a loaded
    // workspace rather than an already empty one.
    TavinDatabase db = opened(dir / "old.tdb", sample_workspace("old"));
    const std::size_t lines_before = db.audit_log.size();
    ::testing::internal::CaptureStdout();
    const Status status = db.open_db(missing.string());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "TavinDB: No existing database file found for " + missing.string() + ". Starting with a fresh workspace.\n");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(db.tables.empty());
    EXPECT_EQ(db.filename, missing.string());
    // Exactly one audit line is added, and it names the new path.
    ASSERT_EQ(db.audit_log.size(), lines_before + 1);
    EXPECT_EQ(without_clock(db.audit_log.back()),
              "SYSTEM: Initialized new empty secure vault container at '" + missing.string() + "'");
    // Opening a missing file only records its name. Nothing is created on disk until a save.
    EXPECT_FALSE(fs::exists(missing));
  }
}

// Every refused load: its exact text, the previous workspace and name kept,
// the file's bytes untouched, nothing printed and nothing logged.
TEST_F(DatabaseTest, FailedOpenKeepsFileAndPreviousWorkspace) {
  // Each case gives a name for open_db, a way to put a file there first, and the exact error text,
  // built from that same name.
  struct Case {
    const char* what;
    std::string name;                      // the file name handed to open_db
    std::function<void(const fs::path&)> lay;  // puts the file in place
    std::function<std::string(const std::string&)> message;
  };
  const std::string other_store_plaintext = "[USER]=root,$2b$12$hash,admin\n";
  const std::vector<Case> cases = {
      {"empty file", (dir / "empty.tdb").string(), [](const fs::path& p) { write_file(p, ""); },
       [](const std::string& n) { return "Database " + n + " is empty and was not opened. The file has been preserved."; }},
      {"another key", (dir / "foreign.tdb").string(),
       [](const fs::path& p) { write_file(p, seal_under_other_key(workspace_to_json(sample_workspace("f")))); },
       [](const std::string& n) {
         return "Could not decrypt database " + n +
                ": Decryption failure (Invalid key or altered file): Error. The file has been preserved.";
       }},
      {"too short for a nonce", (dir / "short.tdb").string(), [](const fs::path& p) { write_file(p, "12345"); },
       [](const std::string& n) {
         return "Could not decrypt database " + n +
                ": Corrupted file: Payload too short to contain unique nonce.. The file has been preserved.";
       }},
      {"the account store by full path", (dir / "store" / "users.tdb").string(),
       [&](const fs::path& p) {
         UserMap users{{"root", {"root", "$2b$12$hash", "admin"}}};
         ::testing::internal::CaptureStdout();
         ASSERT_TRUE(save_users_file(p, users).ok());
         ::testing::internal::GetCapturedStdout();
       },
       [&](const std::string& n) {
         // The expected text comes from the workspace parser's own error on the store's plain
         // text, so the case follows that parser's wording instead of fixing it here.
         Result<Workspace> parsed = workspace_from_json(users_file_text({{"root", {"root", "$2b$12$hash", "admin"}}}));
         return "Database " + n + " contains invalid data: " + (parsed.ok() ? "?" : parsed.error()) +
                ". The file has been preserved.";
       }},
      {"not workspace JSON", (dir / "text.tdb").string(), [](const fs::path& p) { write_file(p, seal("{\"t\":1}")); },
       [](const std::string& n) {
         return "Database " + n + " contains invalid data: " + workspace_from_json("{\"t\":1}").error() +
                ". The file has been preserved.";
       }},
      {"unreadable (a folder)", (dir / "folder.tdb").string(), [](const fs::path& p) { fs::create_directory(p); },
       [](const std::string& n) { return "Could not read database " + n + ": Is a directory (os error 21)"; }},
      {"cannot be inspected (link loop)", (dir / "loop.tdb").string(),
       [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       [](const std::string& n) {
         return "Could not inspect database " + n + ": Too many levels of symbolic links (os error 40)";
       }},
      {"a NUL in the name", (dir / "old.tdb").string() + std::string("\0x", 2), [](const fs::path&) {},
       [](const std::string& n) { return "Could not inspect database " + n + ": Invalid argument (os error 22)"; }},
      {"the bare store name", "users.tdb", [](const fs::path&) {},
       [](const std::string&) { return std::string("The user-account store is not a workspace database."); }},
      {"the bare store name in another case", "USERS.Tdb", [](const fs::path&) {},
       [](const std::string&) { return std::string("The user-account store is not a workspace database."); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a freshly opened old.tdb, so one refused open cannot affect the next
    // case's checks.
    TavinDatabase db = opened(dir / "old.tdb", sample_workspace("old"));
    // Building from c_str stops at a NUL, so the checks below look at the part of the name before
    // it.
    const fs::path path(c.name.c_str());
    // Only absolute names without a NUL get a file laid. The bare store names are relative and are
    // tested by name alone.
    if (c.name.find('\0') == std::string::npos && path.is_absolute()) c.lay(path);
    std::error_code ec;
    // The error_code overload keeps the link-loop and NUL cases from throwing. Only a regular file
    // has bytes to compare afterwards, so the folder and link cases skip that check.
    const bool has_file = fs::is_regular_file(path, ec);
    const std::string bytes_before = has_file ? read_file(path) : "";
    const std::vector<std::string> log_before = db.audit_log;

    ::testing::internal::CaptureStdout();
    const Status status = db.open_db(c.name);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.message(c.name));
    // A refused open keeps the earlier name, tables and audit lines exactly as they were.
    EXPECT_EQ(db.filename, (dir / "old.tdb").string());
    EXPECT_EQ(db.tables, sample_workspace("old"));
    EXPECT_EQ(db.audit_log, log_before);
    if (has_file) {
      EXPECT_EQ(read_file(path), bytes_before);
    }
  }
}

TEST_F(DatabaseTest, OpeningTheSameFileTwiceReloadsItAndLogsOnce) {
  const fs::path file = dir / "twice.tdb";
  write_file(file, seal(workspace_to_json(sample_workspace("disk"))));
  TavinDatabase db = fresh();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(db.open_db(file.string()).ok());
  db.tables.clear();  // memory differs from disk: the second open reloads
  ASSERT_TRUE(db.open_db(file.string()).ok());
  const std::string line = "TavinDB: Successfully decrypted and loaded database structure from " + file.string() + ".\n";
  // Both opens print, which shows the second one really reloads. Yet the log holds one line,
  // because the repeat rule drops the second, identical message.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), line + line);
  EXPECT_EQ(db.tables, sample_workspace("disk"));
  ASSERT_EQ(db.audit_log.size(), 1u);
  EXPECT_EQ(without_clock(db.audit_log[0]),
            "SUCCESS: AES-256 Crypto Shield verified and unsealed datastore vault: '" + file.string() + "'");
}

TEST_F(DatabaseTest, AuditLineIsTheLocalClockLevelAndMessage) {
  TavinDatabase db = fresh();
  // Reading the clock before and after the call lets the check accept either second if the clock
  // ticks over during log_event.
  const std::string before = clock_now();
  db.log_event(kLevelAccess, "Column transposition executed inside table 't'");
  const std::string after = clock_now();
  ASSERT_EQ(db.audit_log.size(), 1u);
  const std::string& line = db.audit_log[0];
  std::smatch m;
  // Group 1 is the time, limited to valid 24-hour values. Group 3 is everything after the single
  // space.
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\[(([01]\d|2[0-3]):[0-5]\d:[0-5]\d)\] (.*))")));
  EXPECT_TRUE(m[1] == before || m[1] == after) << line;
  EXPECT_EQ(m[3], "ACCESS: Column transposition executed inside table 't'");
  // last_logged_msg keeps the bare message, with no level or time; that is what the repeat rule
  // compares.
  EXPECT_EQ(db.last_logged_msg, "Column transposition executed inside table 't'");
}

TEST_F(DatabaseTest, RepeatRuleComparesTheMessageOnly) {
  struct Entry {
    std::string_view level, message;
  };
  struct Case {
    const char* what;
    std::vector<Entry> logged;
    std::vector<std::string> kept;
  };
  // A line is dropped only when its message equals the last message exactly, whatever its level.
  // For example, SYSTEM 'a' followed by SECURITY 'a' keeps only 'SYSTEM: a'. An empty message
  // logged before anything else is dropped, which shows that the remembered message starts out
  // empty.
  const std::vector<Case> cases = {
      {"empty message while nothing logged", {{"SYSTEM", ""}}, {}},
      {"same message, other level", {{"SYSTEM", "a"}, {"SECURITY", "a"}}, {"SYSTEM: a"}},
      {"alternating messages all kept", {{"SYSTEM", "a"}, {"SYSTEM", "b"}, {"SYSTEM", "a"}, {"SYSTEM", "b"}},
       {"SYSTEM: a", "SYSTEM: b", "SYSTEM: a", "SYSTEM: b"}},
      {"empty message after another", {{"ACCESS", "a"}, {"ACCESS", ""}, {"ACCESS", ""}}, {"ACCESS: a", "ACCESS: "}},
      {"exact comparison", {{"SUCCESS", "a"}, {"SUCCESS", "A"}, {"SUCCESS", "a "}},
       {"SUCCESS: a", "SUCCESS: A", "SUCCESS: a "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TavinDatabase db = fresh();
    for (const Entry& e : c.logged) db.log_event(e.level, e.message);
    std::vector<std::string> kept;
    for (const std::string& line : db.audit_log) kept.push_back(without_clock(line));
    EXPECT_EQ(kept, c.kept);
  }
}

TEST_F(DatabaseTest, AuditLogKeepsTheLatestForty) {
  TavinDatabase db = fresh();
  // Every message differs, so the repeat rule drops none and only the cap applies.
  for (int i = 1; i <= 40; ++i) db.log_event(kLevelSystem, "m" + std::to_string(i));
  ASSERT_EQ(db.audit_log.size(), 40u);
  EXPECT_EQ(without_clock(db.audit_log.front()), "SYSTEM: m1");
  // The 41st line pushes out the oldest, so the count stays at 40 and the front moves from m1 to
  // m2.
  db.log_event(kLevelSystem, "m41");
  ASSERT_EQ(db.audit_log.size(), 40u);
  EXPECT_EQ(without_clock(db.audit_log.front()), "SYSTEM: m2");
  EXPECT_EQ(without_clock(db.audit_log.back()), "SYSTEM: m41");
}

TEST_F(DatabaseTest, SaveCreatesMissingFoldersAndWritesExactlyTheContainer) {
  TavinDatabase db = fresh();
  // Neither a nor b exists yet, so the save must create both folders.
  db.filename = (dir / "a" / "b" / "new.tdb").string();
  db.tables = sample_workspace("saved");
  ::testing::internal::CaptureStdout();
  const Status status = db.save_tdb_format();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "TavinDB: Successfully saved and encrypted database structure to " + db.filename + ".\n");
  ASSERT_TRUE(status.ok()) << status.error();
  const std::string json = workspace_to_json(db.tables);
  const std::string bytes = read_file(db.filename);
  // The file is exactly the sealed JSON: its length is the JSON length plus a fixed 28 bytes. The
  // second save below shows the same with '{}'.
  EXPECT_EQ(bytes.size(), json.size() + 28);
  EXPECT_EQ(decrypt_data(bytes).value(), json);
  // Only the target is left in the folder, so any temporary file the save used has gone.
  EXPECT_EQ(names_in(dir / "a" / "b"), std::vector<std::string>{"new.tdb"});
  EXPECT_TRUE(db.audit_log.empty()) << "a save writes no audit line";

  // Saving again over a longer old file replaces all of it.
  db.tables.clear();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(db.save_tdb_format().ok());
  ::testing::internal::GetCapturedStdout();
  // A shorter workspace written over the longer file leaves no old tail: the size is exactly that
  // of sealed '{}'.
  EXPECT_EQ(read_file(db.filename).size(), std::string("{}").size() + 28);
}

TEST_F(DatabaseTest, SaveFailuresNameTheirStep) {
  write_file(dir / "plain", "x");
  struct Case {
    std::string filename;
    std::string message;
  };
  // The failing step differs by case. An empty name fails when the file is saved. A path running
  // through the file 'plain' fails while folders are made, with its own message. A name ending in
  // a slash fails at the save after its folder sub.tdb has been made. A name with a NUL fails with
  // EINVAL, and the whole name, NUL included, appears in the message.
  const std::vector<Case> cases = {
      {"", "Failed to save database : No such file or directory (os error 2)"},
      {(dir / "plain" / "x.tdb").string(), "Failed to create database directory: Not a directory (os error 20)"},
      {(dir / "sub.tdb" / "").string(), "Failed to save database " + (dir / "sub.tdb" / "").string() +
                                            ": No such file or directory (os error 2)"},
      {(dir / "a.tdb").string() + std::string("\0/b.tdb", 7),
       "Failed to save database " + (dir / "a.tdb").string() + std::string("\0/b.tdb", 7) +
           ": Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    TavinDatabase db = fresh();
    db.filename = c.filename;
    db.tables = sample_workspace("x");
    ::testing::internal::CaptureStdout();
    const Status status = db.save_tdb_format();
    // No failed save prints its success line.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.message);
  }
  // Only 'plain' and the folder sub.tdb made by the slash case remain, so no failed save left a
  // file.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"plain", "sub.tdb"}));
}

// One step of the file writer fails; everything else is the real system.
class FailingStep : public FileSteps {
 public:
  // step_ picks the call that fails: 0 open, 1 write, 2 fsync, 3 close, 4 rename. Any other value
  // fails nothing.
  explicit FailingStep(int step) : step_(step) {}
  int open_new(const char* path, int flags, mode_t mode) override {
    return step_ == 0 ? fail() : FileSteps::open_new(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    if (step_ != 1) return FileSteps::write(fd, data, size);
    // On the write step, the first call sends only half the bytes. The failure the test expects
    // therefore comes from a later write, after part of the data has already gone to the file.
    if (writes_++ > 0) return fail();  // after a first part went out
    return FileSteps::write(fd, data, size / 2);
  }
  int fsync(int fd) override { return step_ == 2 ? fail() : FileSteps::fsync(fd); }
  int close(int fd) override {
    // The descriptor is really closed before the failure is reported, so the close case does not
    // keep it open.
    const int rc = FileSteps::close(fd);
    return step_ == 3 ? fail() : rc;
  }
  int rename(const char* from, const char* to) override {
    return step_ == 4 ? fail() : FileSteps::rename(from, to);
  }

 private:
  // EIO makes the save's message end in 'Input/output error (os error 5)', which the tests match
  // exactly.
  int fail() {
    errno = EIO;
    return -1;
  }
  int step_;
  int writes_ = 0;
};

TEST_F(DatabaseTest, FailedSaveAtAnyStepLeavesTheOldWorkspaceOnDisk) {
  const char* steps[] = {"create", "write", "fsync", "close", "rename"};
  for (int step = 0; step < 5; ++step) {
    SCOPED_TRACE(steps[step]);
    const fs::path file = dir / (std::string(steps[step]) + ".tdb");
    // Each step gets its own file, so the folder gains one file per pass; the count check below
    // relies on this.
    TavinDatabase db = opened(file, sample_workspace("old"));
    const std::string bytes_before = read_file(file);

    // A command's change, its failed save and its rollback.
    const Workspace previous = db.tables;
    db.tables["people"].rows.push_back(Row{{"id", "3"}, {"name", "new"}});
    Status status = ok_status();
    {
      FailingStep failing(step);
      // The replacement holds only for this block, so the reopen below runs against the real
      // system.
      ScopedFileSteps use(failing);
      ::testing::internal::CaptureStdout();
      status = db.save_tdb_format();
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Failed to save database " + file.string() + ": Input/output error (os error 5)");
    // The test restores the tables itself, as a command would after its save fails.
    db.tables = previous;

    EXPECT_EQ(read_file(file), bytes_before);
    // step + 1 files means one from this pass and one from each earlier pass, with no temporary
    // file left behind.
    EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(step + 1)) << "no temporary file stays";
    // A fresh database opening the file confirms the old workspace still decrypts and parses, not
    // just that its bytes match.
    TavinDatabase reopened = fresh();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(reopened.open_db(file.string()).ok());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(reopened.tables, sample_workspace("old"));
    EXPECT_EQ(db.tables, sample_workspace("old"));
  }
}

// A workspace whose JSON text takes several save buffers, with one cell
// (full of escapes) larger than a buffer on its own.
Workspace workspace_of_several_buffers(std::string marker) {
  Workspace ws = sample_workspace(std::move(marker));
  TdbTable& big = ws["big"];
  big.columns = {{"id", "INT", "11", "AUTO_INCREMENT"}, {"payload", "TEXT", "", "NONE"}};
  // The row count is two buffers' size divided by 100. Each row carries an 80-character payload of
  // one repeated letter, cycling from a to z.
  const std::size_t rows = 2 * kSaveBufferSize / 100;
  // One extra slot for the oversized row added after the loop.
  big.rows.reserve(rows + 1);
  for (std::size_t i = 0; i < rows; ++i) {
    big.rows.push_back(Row{{"id", std::to_string(i)}, {"payload", std::string(80, static_cast<char>('a' + i % 26))}});
  }
  std::string huge(kSaveBufferSize + 1000, 'h');
  // A quote every seventh character. Each quote is escaped in the JSON, so the cell's text grows
  // beyond its kSaveBufferSize + 1000 characters.
  for (std::size_t i = 0; i < huge.size(); i += 7) huge[i] = '"';
  big.rows.push_back(Row{{"id", "huge"}, {"payload", std::move(huge)}});
  return ws;
}

TEST_F(DatabaseTest, ASaveOfSeveralBuffersWritesTheContainerOfTheWholeText) {
  TavinDatabase db = fresh();
  db.filename = (dir / "big.tdb").string();
  db.tables = workspace_of_several_buffers("big");
  const std::string json = workspace_to_json(db.tables);
  // This guards the test's premise: the text must span more than three buffers, or the
  // multi-buffer save would not be exercised.
  ASSERT_GT(json.size(), 3 * kSaveBufferSize);
  ::testing::internal::CaptureStdout();
  const Status status = db.save_tdb_format();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(status.ok()) << status.error();
  const std::string bytes = read_file(db.filename);
  EXPECT_EQ(bytes.size(), json.size() + 28);
  EXPECT_EQ(decrypt_data(bytes).value(), json);
  TavinDatabase reopened = fresh();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(reopened.open_db(db.filename).ok());
  ::testing::internal::GetCapturedStdout();
  // Reopening shows the multi-buffer container parses back to the same tables, the oversized cell
  // included.
  EXPECT_EQ(reopened.tables, db.tables);
}

// Counts the writes and fails the chosen call of one step with EIO.
class FailingCall : public FileSteps {
 public:
  // kNone fails nothing and only counts the writes. call_ matters only for kWrite, where it names
  // the zero-based write call that fails.
  enum Step { kNone, kCreate, kWrite, kFsync, kClose, kRename };
  FailingCall(Step step, int call) : step_(step), call_(call) {}
  int open_new(const char* path, int flags, mode_t mode) override {
    return step_ == kCreate ? fail() : FileSteps::open_new(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    // The failing call is not counted, so writes() after a failure equals call_. Any write after
    // it would raise the count above call_.
    if (step_ == kWrite && writes_ == call_) return fail();
    ++writes_;
    return FileSteps::write(fd, data, size);
  }
  int fsync(int fd) override { return step_ == kFsync ? fail() : FileSteps::fsync(fd); }
  int close(int fd) override {
    const int rc = FileSteps::close(fd);
    return step_ == kClose ? fail() : rc;
  }
  int rename(const char* from, const char* to) override {
    return step_ == kRename ? fail() : FileSteps::rename(from, to);
  }
  int writes() const { return writes_; }

 private:
  int fail() {
    errno = EIO;
    return -1;
  }
  Step step_;
  int call_;
  int writes_ = 0;
};

TEST_F(DatabaseTest, ASaveOfSeveralBuffersFailingAtAnyStepLeavesTheOldFileWhole) {
  const fs::path file = dir / "big.tdb";
  TavinDatabase db = opened(file, sample_workspace("old"));
  const std::string bytes_before = read_file(file);
  db.tables = workspace_of_several_buffers("new");

  // How many writes a whole save makes: the buffers go out one by one.
  int writes = 0;
  {
    // The count is taken on a separate file in its own folder, so the real file stays as it was.
    // That folder remains, which is why 'count' appears in the listing checked below.
    const fs::path other = dir / "count" / "big.tdb";
    TavinDatabase counting = fresh();
    counting.filename = other.string();
    counting.tables = db.tables;
    FailingCall count(FailingCall::kNone, 0);
    ScopedFileSteps use(count);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(counting.save_tdb_format().ok());
    ::testing::internal::GetCapturedStdout();
    writes = count.writes();
  }
  // At least four writes keeps the first, middle and last calls distinct. With 4 writes they are
  // calls 0, 2 and 3.
  ASSERT_GE(writes, 4);

  const struct {
    const char* name;
    FailingCall::Step step;
    int call;
  } cases[] = {
      {"create", FailingCall::kCreate, 0},       {"first write", FailingCall::kWrite, 0},
      {"a middle write", FailingCall::kWrite, writes / 2}, {"last write", FailingCall::kWrite, writes - 1},
      {"fsync", FailingCall::kFsync, 0},         {"close", FailingCall::kClose, 0},
      {"rename", FailingCall::kRename, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh FailingCall for each case starts its write counter at zero.
    FailingCall failing(c.step, c.call);
    ScopedFileSteps use(failing);
    ::testing::internal::CaptureStdout();
    const Status status = db.save_tdb_format();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Failed to save database " + file.string() + ": Input/output error (os error 5)");
    if (c.step == FailingCall::kWrite) {
      // A count equal to c.call shows the save stopped at the failed write instead of writing on.
      EXPECT_EQ(failing.writes(), c.call) << "no write after the failed one";
    }
    // The same db is saved again in every case, and each failure leaves big.tdb with the bytes it
    // had when it was first opened.
    EXPECT_EQ(read_file(file), bytes_before);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"big.tdb", "count"})) << "no temporary file stays";
  }
}

}  // namespace
}  // namespace tavin
