/*
 * Tests the workspace state against a real temporary folder: startup, opening files, and saves
 * that must never damage the file already on disk. Sealed files are made with encrypt_data under
 * the key in TAVIN_ENCRYPTION_KEY. An Opened pairs a state with its audit log and opens a file as
 * the commands do, loading it apart from the state and adopting it only on success. Loads and
 * saves print status lines, so stdout is captured to check or silence them. The save tests swap in
 * FileSteps subclasses through ScopedFileSteps, making one create, write, fsync, close or rename
 * call fail. Each such test then checks that the old bytes stay and that no temporary file is left
 * behind.
 */
#include "workspace/workspace_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "accounts/account_store.h"
#include "accounts/app_data.h"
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

// The marker tells workspaces apart in the comparisons. The quoted name with non-ASCII bytes and
// the empty table check that both survive a round trip through JSON and encryption.
Workspace sample_workspace(std::string marker) {
  Workspace ws;
  ws["people"].columns = {{"id", "INT", "11", "AUTO_INCREMENT"}, {"name", "VARCHAR", "255", "NOT_NULL"}};
  ws["people"].rows = {Row{{"id", "1"}, {"name", "Ann \"A\" \xC3\xA9"}}, Row{{"id", "2"}, {"name", marker}}};
  ws["empty"] = TdbTable{};
  return ws;
}

// A failed seal is recorded as a test failure and yields an empty string, so callers still write a
// file.
std::string seal(std::string_view plaintext) {
  Result<std::string> sealed = encrypt_data(plaintext);
  EXPECT_TRUE(sealed.ok());
  return sealed.ok() ? sealed.value() : std::string();
}

// The key variable is switched for one seal and then restored. The bytes are therefore sealed
// under a key the later loads do not use, and every test after this one still runs under the test
// key.
std::string seal_under_other_key(std::string_view plaintext) {
  ::setenv("TAVIN_ENCRYPTION_KEY", "some-other-file-key", 1);
  std::string sealed = seal(plaintext);
  ::setenv("TAVIN_ENCRYPTION_KEY", testing::kTestFileKey, 1);
  return sealed;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  // directory_iterator gives no fixed order, so the names are sorted before any exact comparison.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The message part of an audit line, after "[hh:mm:ss] ".
std::string without_clock(const std::string& line) { return line.size() > 11 ? line.substr(11) : line; }

// The open workspace and the audit log its openings write to.
struct Opened {
  WorkspaceState workspace;
  AuditLog log;

  // Opens `filename` as the open commands do: loaded apart, then adopted;
  // a failed load changes nothing.
  Status open(std::string filename) {
    // The file is loaded into its own value first, so a refused load returns before the state or
    // the log is touched.
    Result<LoadedWorkspace> loaded = load_workspace_file(std::move(filename));
    if (!loaded.ok()) return std::move(loaded).take_error();
    // Adopting replaces the tables and the file name and writes the open's audit line.
    workspace.adopt(std::move(loaded).value(), log);
    return ok_status();
  }
};

class WorkspaceStateTest : public ::testing::Test {
 protected:
  // Creating with an empty name opens no file and logs nothing, so later line counts start from
  // zero.
  Opened fresh() {
    Opened db;
    Result<WorkspaceState> made = WorkspaceState::create("", db.log);
    EXPECT_TRUE(made.ok()) << made.error();
    db.workspace = std::move(made).value();
    return db;
  }

  // A state with `open` loaded from disk, as after a successful open.
  Opened opened(const fs::path& open, const Workspace& ws) {
    // The file holds the sealed JSON of the workspace, the form a real load expects.
    write_file(open, seal(workspace_to_json(ws)));
    Opened db = fresh();
    ::testing::internal::CaptureStdout();
    const Status status = db.open(open.string());
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(status.ok()) << status.error();
    return db;
  }

  // Each test gets its own temporary folder.
  TempDir dir;
};

// With no name and no account store on disk, startup prints nothing, loads nothing, and puts the
// store path inside the data folder.
TEST_F(WorkspaceStateTest, StartingWithNoNameAndNoStoreLoadsNothing) {
  ::testing::internal::CaptureStdout();
  Result<AppData> data = open_app_data("", dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_TRUE(data->workspace.tables.empty());
  EXPECT_TRUE(data->accounts.users.empty());
  EXPECT_TRUE(data->audit_log.empty());
  EXPECT_EQ(data->workspace.filename, "");
  EXPECT_EQ(data->data_folder, dir.path());
  EXPECT_EQ(data->accounts.store_path, dir / "users.tdb");
}

// Creating with a name goes through the same load: one audit line on success, and on failure the
// load's own message.
TEST_F(WorkspaceStateTest, CreateWithANameLoadsItAndFailsWithItsLoad) {
  const fs::path file = dir / "start.tdb";
  write_file(file, seal(workspace_to_json(sample_workspace("x"))));
  ::testing::internal::CaptureStdout();
  AuditLog log;
  Result<WorkspaceState> db = WorkspaceState::create(file.string(), log);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(db->tables, sample_workspace("x"));
  EXPECT_EQ(log.lines().size(), 1u);

  write_file(file, "");
  Result<WorkspaceState> failed = WorkspaceState::create(file.string(), log);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Database " + file.string() + " is empty and was not opened. The file has been preserved.");
}

// A path counts as missing when the file is absent or when a folder on the way is a regular file.
TEST_F(WorkspaceStateTest, OpeningAMissingFileStartsAFreshWorkspaceWithoutAFile) {
  write_file(dir / "plain", "x");
  // Missing: the file itself, or a folder on its path (one is a file).
  for (const fs::path& missing : {dir / "nope" / "new.tdb", dir / "plain" / "new.tdb"}) {
    SCOPED_TRACE(missing.string());
    Opened db = opened(dir / "old.tdb", sample_workspace("old"));
    const std::size_t lines_before = db.log.lines().size();
    ::testing::internal::CaptureStdout();
    const Status status = db.open(missing.string());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "TavinDB: No existing database file found for " + missing.string() + ". Starting with a fresh workspace.\n");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(db.workspace.tables.empty());
    EXPECT_EQ(db.workspace.filename, missing.string());
    ASSERT_EQ(db.log.lines().size(), lines_before + 1);
    // The fresh workspace takes the new name and logs one SYSTEM line.
    EXPECT_EQ(without_clock(db.log.lines().back()),
              "SYSTEM: Initialized new empty secure vault container at '" + missing.string() + "'");
    // Nothing is written to disk until a save.
    EXPECT_FALSE(fs::exists(missing));
  }
}

// Every refused load: its exact text, the previous workspace and name kept,
// the file's bytes untouched, nothing printed and nothing logged.
TEST_F(WorkspaceStateTest, FailedOpenKeepsFileAndPreviousWorkspace) {
  // Each case names the path handed to open, how to lay the file there, and the message expected
  // for that path.
  struct Case {
    const char* what;
    std::string name;                      // the file name handed to open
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
         // Given by full path, the account store is not refused by its name. It fails as invalid
         // data, with the error the workspace parser gives for the store's own text.
         UserMap users{{"root", {"root", "$2b$12$hash", "admin"}}};
         ::testing::internal::CaptureStdout();
         ASSERT_TRUE(save_users_file(p, users).ok());
         ::testing::internal::GetCapturedStdout();
       },
       [&](const std::string& n) {
         // The expected text comes from running the same parser on the store's content; "?" would
         // only show up if that content parsed.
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
    Opened db = opened(dir / "old.tdb", sample_workspace("old"));
    // Building the path from c_str stops at a NUL, so in the NUL case the path is the old file
    // itself, whose bytes are then checked as unchanged.
    const fs::path path(c.name.c_str());
    // Only absolute, NUL-free paths get a file laid; the bare store names are relative and need
    // none.
    if (c.name.find('\0') == std::string::npos && path.is_absolute()) c.lay(path);
    std::error_code ec;
    // The error_code overload keeps the link loop and missing paths from throwing.
    const bool has_file = fs::is_regular_file(path, ec);
    const std::string bytes_before = has_file ? read_file(path) : "";
    const std::vector<std::string> log_before = db.log.lines();

    ::testing::internal::CaptureStdout();
    const Status status = db.open(c.name);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.message(c.name));
    // A refused open leaves the earlier name, tables and log exactly as they were.
    EXPECT_EQ(db.workspace.filename, (dir / "old.tdb").string());
    EXPECT_EQ(db.workspace.tables, sample_workspace("old"));
    EXPECT_EQ(db.log.lines(), log_before);
    if (has_file) {
      EXPECT_EQ(read_file(path), bytes_before);
    }
  }
}

TEST_F(WorkspaceStateTest, OpeningTheSameFileTwiceReloadsItAndLogsOnce) {
  const fs::path file = dir / "twice.tdb";
  write_file(file, seal(workspace_to_json(sample_workspace("disk"))));
  Opened db = fresh();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(db.open(file.string()).ok());
  // Clearing memory makes the second open's reload visible in the tables.
  db.workspace.tables.clear();  // memory differs from disk: the second open reloads
  ASSERT_TRUE(db.open(file.string()).ok());
  const std::string line = "TavinDB: Successfully decrypted and loaded database structure from " + file.string() + ".\n";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), line + line);
  EXPECT_EQ(db.workspace.tables, sample_workspace("disk"));
  // Both opens print a line, but the second open of the same path adds no audit line.
  ASSERT_EQ(db.log.lines().size(), 1u);
  EXPECT_EQ(without_clock(db.log.lines()[0]),
            "SUCCESS: AES-256 Crypto Shield verified and unsealed datastore vault: '" + file.string() + "'");
}

// Saving creates the missing folders a and b, and the file is a fixed 28 bytes longer than the
// JSON it seals.
TEST_F(WorkspaceStateTest, SaveCreatesMissingFoldersAndWritesExactlyTheContainer) {
  Opened db = fresh();
  db.workspace.filename = (dir / "a" / "b" / "new.tdb").string();
  db.workspace.tables = sample_workspace("saved");
  ::testing::internal::CaptureStdout();
  const Status status = db.workspace.save_to_file();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "TavinDB: Successfully saved and encrypted database structure to " + db.workspace.filename + ".\n");
  ASSERT_TRUE(status.ok()) << status.error();
  const std::string json = workspace_to_json(db.workspace.tables);
  const std::string bytes = read_file(db.workspace.filename);
  EXPECT_EQ(bytes.size(), json.size() + 28);
  EXPECT_EQ(decrypt_data(bytes).value(), json);
  // Only the target file remains, so any temporary file was renamed or removed.
  EXPECT_EQ(names_in(dir / "a" / "b"), std::vector<std::string>{"new.tdb"});
  EXPECT_TRUE(db.log.lines().empty()) << "a save writes no audit line";

  // Saving again over a longer old file replaces all of it.
  db.workspace.tables.clear();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(db.workspace.save_to_file().ok());
  ::testing::internal::GetCapturedStdout();
  // The shorter second save replaces the whole file rather than overwriting its start.
  EXPECT_EQ(read_file(db.workspace.filename).size(), std::string("{}").size() + 28);
}

// Each failure message names its step, either creating the folder or saving the file, and nothing
// is printed on failure.
TEST_F(WorkspaceStateTest, SaveFailuresNameTheirStep) {
  write_file(dir / "plain", "x");
  struct Case {
    std::string filename;
    std::string message;
  };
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
    Opened db = fresh();
    db.workspace.filename = c.filename;
    db.workspace.tables = sample_workspace("x");
    ::testing::internal::CaptureStdout();
    const Status status = db.workspace.save_to_file();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.message);
  }
  // Only the trailing-separator case left anything behind, and that is the folder "sub.tdb".
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"plain", "sub.tdb"}));
}

// One step of the file writer fails; everything else is the real system.
class FailingStep : public FileSteps {
 public:
  // Steps are numbered 0 to 4 for create, write, fsync, close and rename, the order the steps
  // array below uses.
  explicit FailingStep(int step) : step_(step) {}
  int open_new(const char* path, int flags, mode_t mode) override {
    return step_ == 0 ? fail() : FileSteps::open_new(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    if (step_ != 1) return FileSteps::write(fd, data, size);
    // The first write sends only half its bytes and the next one fails, so a partial temporary
    // file exists when the save gives up.
    if (writes_++ > 0) return fail();  // after a first part went out
    return FileSteps::write(fd, data, size / 2);
  }
  int fsync(int fd) override { return step_ == 2 ? fail() : FileSteps::fsync(fd); }
  int close(int fd) override {
    // The real close still runs before failure is reported, so the descriptor is not left open.
    const int rc = FileSteps::close(fd);
    return step_ == 3 ? fail() : rc;
  }
  int rename(const char* from, const char* to) override {
    return step_ == 4 ? fail() : FileSteps::rename(from, to);
  }

 private:
  int fail() {
    // EIO gives the "Input/output error (os error 5)" that the message checks expect.
    errno = EIO;
    return -1;
  }
  int step_;
  int writes_ = 0;
};

TEST_F(WorkspaceStateTest, FailedSaveAtAnyStepLeavesTheOldWorkspaceOnDisk) {
  const char* steps[] = {"create", "write", "fsync", "close", "rename"};
  for (int step = 0; step < 5; ++step) {
    SCOPED_TRACE(steps[step]);
    // Each step uses its own file in the shared folder, so after step k the folder holds k+1
    // files.
    const fs::path file = dir / (std::string(steps[step]) + ".tdb");
    Opened db = opened(file, sample_workspace("old"));
    const std::string bytes_before = read_file(file);

    // A command's change, its failed save and its rollback.
    const Workspace previous = db.workspace.tables;
    // This is the unsaved change whose save fails.
    db.workspace.tables["people"].rows.push_back(Row{{"id", "3"}, {"name", "new"}});
    Status status = ok_status();
    {
      FailingStep failing(step);
      // The hooks apply only inside this block, so the reopen below uses the real system.
      ScopedFileSteps use(failing);
      ::testing::internal::CaptureStdout();
      status = db.workspace.save_to_file();
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Failed to save database " + file.string() + ": Input/output error (os error 5)");
    // The test rolls the tables back itself, as a command would after its save fails.
    db.workspace.tables = previous;

    EXPECT_EQ(read_file(file), bytes_before);
    // One more file than steps means the failed save left no temporary file.
    EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(step + 1)) << "no temporary file stays";
    // Reopening proves the untouched file still decrypts and parses to the old workspace.
    Opened reopened = fresh();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(reopened.open(file.string()).ok());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(reopened.workspace.tables, sample_workspace("old"));
    EXPECT_EQ(db.workspace.tables, sample_workspace("old"));
  }
}

// A workspace whose JSON text takes several save buffers, with one cell
// (full of escapes) larger than a buffer on its own.
Workspace workspace_of_several_buffers(std::string marker) {
  Workspace ws = sample_workspace(std::move(marker));
  TdbTable& big = ws["big"];
  big.columns = {{"id", "INT", "11", "AUTO_INCREMENT"}, {"payload", "TEXT", "", "NONE"}};
  // Each row serializes to more than 100 bytes, so 2 * kSaveBufferSize / 100 rows together exceed
  // two buffers.
  const std::size_t rows = 2 * kSaveBufferSize / 100;
  big.rows.reserve(rows + 1);
  for (std::size_t i = 0; i < rows; ++i) {
    big.rows.push_back(Row{{"id", std::to_string(i)}, {"payload", std::string(80, static_cast<char>('a' + i % 26))}});
  }
  std::string huge(kSaveBufferSize + 1000, 'h');
  // A quote at every seventh position, each escaped in JSON, makes this one cell's text larger
  // than a buffer.
  for (std::size_t i = 0; i < huge.size(); i += 7) huge[i] = '"';
  big.rows.push_back(Row{{"id", "huge"}, {"payload", std::move(huge)}});
  return ws;
}

TEST_F(WorkspaceStateTest, ASaveOfSeveralBuffersWritesTheContainerOfTheWholeText) {
  Opened db = fresh();
  db.workspace.filename = (dir / "big.tdb").string();
  db.workspace.tables = workspace_of_several_buffers("big");
  const std::string json = workspace_to_json(db.workspace.tables);
  // The text must span more than three buffers, or the multi-buffer path would not be exercised.
  ASSERT_GT(json.size(), 3 * kSaveBufferSize);
  ::testing::internal::CaptureStdout();
  const Status status = db.workspace.save_to_file();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(status.ok()) << status.error();
  const std::string bytes = read_file(db.workspace.filename);
  // Writing the text in several buffers still gives exactly one container over the whole text.
  EXPECT_EQ(bytes.size(), json.size() + 28);
  EXPECT_EQ(decrypt_data(bytes).value(), json);
  Opened reopened = fresh();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(reopened.open(db.workspace.filename).ok());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(reopened.workspace.tables, db.workspace.tables);
}

// Counts the writes and fails the chosen call of one step with EIO.
class FailingCall : public FileSteps {
 public:
  // kNone fails nothing and only counts writes.
  enum Step { kNone, kCreate, kWrite, kFsync, kClose, kRename };
  FailingCall(Step step, int call) : step_(step), call_(call) {}
  int open_new(const char* path, int flags, mode_t mode) override {
    return step_ == kCreate ? fail() : FileSteps::open_new(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    // The failing write is the call_-th one counting from 0, and it is not counted, so writes()
    // equals call_ afterwards.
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

TEST_F(WorkspaceStateTest, ASaveOfSeveralBuffersFailingAtAnyStepLeavesTheOldFileWhole) {
  const fs::path file = dir / "big.tdb";
  Opened db = opened(file, sample_workspace("old"));
  const std::string bytes_before = read_file(file);
  db.workspace.tables = workspace_of_several_buffers("new");

  // How many writes a whole save makes: the buffers go out one by one.
  int writes = 0;
  {
    // The counting save goes into its own folder, "count", so the target file stays untouched;
    // that folder is why it shows up in the listings below.
    const fs::path other = dir / "count" / "big.tdb";
    Opened counting = fresh();
    counting.workspace.filename = other.string();
    counting.workspace.tables = db.workspace.tables;
    FailingCall count(FailingCall::kNone, 0);
    ScopedFileSteps use(count);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(counting.workspace.save_to_file().ok());
    ::testing::internal::GetCapturedStdout();
    writes = count.writes();
  }
  // At least four writes keep the first, middle and last write cases distinct.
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
    FailingCall failing(c.step, c.call);
    ScopedFileSteps use(failing);
    ::testing::internal::CaptureStdout();
    const Status status = db.workspace.save_to_file();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Failed to save database " + file.string() + ": Input/output error (os error 5)");
    if (c.step == FailingCall::kWrite) {
      // The writer stops at the first failed write and makes no further call.
      EXPECT_EQ(failing.writes(), c.call) << "no write after the failed one";
    }
    EXPECT_EQ(read_file(file), bytes_before);
    // Each failed attempt removes its temporary file and leaves the old file byte for byte.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"big.tdb", "count"})) << "no temporary file stays";
  }
}

}  // namespace
}  // namespace tavin
