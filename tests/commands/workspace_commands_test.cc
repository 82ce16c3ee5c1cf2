/*
 * Drives the select, browse and create workspace commands through CommandTest's ok, err and call
 * helpers against a temporary data folder. It checks the snapshot each success returns, what ends
 * up on disk, and that every failure leaves the open filename and tables as they were. Files are
 * sealed with encrypt_data under the key in the environment, so a test that switches the key sets
 * it back before anything is read. Cases that could block or exhaust memory run in a child
 * process. The ScopedFileSteps seam injects failing renames and writes to exercise rollback.
 */
#include "commands/workspace_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "accounts/account_store.h"
#include "support/child.h"
#include "support/command_fixture.h"
#include "support/failing_rename.h"
#include "support/test_env.h"
#include "workspace/container.h"
#include "workspace/workspace_json.h"
#include "workspace/workspace_names.h"

namespace tavin::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// One table with an auto-increment id column and a single row; the tests compare its round trip
// through disk, snapshot and memory.
const Workspace kShop = {{"items", TdbTable{{{"id", "INT", "", "AUTO_INCREMENT"}}, {Row{{"id", "1"}}}}}};
const Workspace kOther = {{"other", TdbTable{}}};

// A workspace file sealed under the current key.
void write_workspace(const fs::path& path, const Workspace& workspace) {
  // ASSERT_TRUE only returns from this helper, so when sealing fails no file is written but the
  // calling test goes on and fails on its own checks.
  Result<std::string> sealed = encrypt_data(workspace_to_json(workspace));
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  write_file(path, *sealed);
}

std::string plaintext_of(const fs::path& path) {
  Result<std::string> opened = decrypt_data(read_file(path));
  // On a failed decrypt the failure is recorded and an empty string is returned, so callers still
  // have a value to compare against.
  EXPECT_TRUE(opened.ok()) << opened.error();
  return opened.ok() ? *opened : std::string();
}

class WorkspaceCommands : public CommandTest {
 protected:
  // The open file and tables, to show that a failure changed nothing.
  std::pair<std::string, Workspace> open_state() {
    // CTAD makes a pair of values, so the result is a snapshot that later commands cannot change.
    return with_data([](AppData& data) { return std::pair(data.workspace.filename, data.workspace.tables); });
  }
};

// ---- select_db_command

TEST_F(WorkspaceCommands, SelectOpensTheNamedFileOfTheDataFolder) {
  write_workspace(data_dir() / "demo.tdb", kShop);
  login("guest");
  // The name is trimmed of surrounding spaces and given the .tdb suffix, so " demo " opens
  // data_path("demo.tdb").
  const json snapshot = ok("select_db_command", {{"filename", " demo "}});
  EXPECT_EQ(snapshot["current_db"], data_path("demo.tdb"));
  EXPECT_EQ(snapshot["tables_json"], workspace_to_json(kShop));
  EXPECT_EQ(snapshot["available_dbs"], json::array({"demo.tdb"}));
  EXPECT_EQ(snapshot["engine_latency"], "0 ms");
  EXPECT_EQ(tables(), kShop);
}

// A name with no file opens an empty workspace without creating the file. The first change,
// create_table_command, writes it, and only then does it appear in available_dbs.
TEST_F(WorkspaceCommands, SelectOfAMissingFileOpensAnEmptyWorkspaceWrittenAtTheFirstSave) {
  login("admin");
  const json snapshot = ok("select_db_command", {{"filename", "fresh"}});
  EXPECT_EQ(snapshot["current_db"], data_path("fresh.tdb"));
  EXPECT_EQ(snapshot["tables_json"], "{}");
  EXPECT_EQ(snapshot["available_dbs"], json::array());
  EXPECT_FALSE(fs::exists(data_dir() / "fresh.tdb"));

  const json after = ok("create_table_command", {{"tableName", "t"}});
  EXPECT_EQ(after["available_dbs"], json::array({"fresh.tdb"}));
  EXPECT_EQ(plaintext_of(data_dir() / "fresh.tdb"), R"({"t":{"columns":[],"rows":[]}})");
}

TEST_F(WorkspaceCommands, SelectFailuresLeaveTheOpenWorkspace) {
  open_workspace("keep", kOther);
  write_file(data_dir() / "empty.tdb", "");
  write_file(data_dir() / "noise.tdb", "not a container at all, but long enough");
  ::setenv("TAVIN_ENCRYPTION_KEY", "some-other-key", 1);
  write_workspace(data_dir() / "foreign.tdb", kShop);
  ::setenv("TAVIN_ENCRYPTION_KEY", kTestFileKey, 1);
  const std::string foreign_bytes = read_file(data_dir() / "foreign.tdb");

  const struct {
    const char* name;
    std::string error;
  } cases[] = {
      {"a\\b", "Invalid database name. Use a simple filename without folders."},
      {"../keep", "Invalid database name. Use a simple filename without folders."},
      {"empty", "Database " + data_path("empty.tdb") + " is empty and was not opened. The file has been preserved."},
      {"foreign", "Could not decrypt database " + data_path("foreign.tdb") +
                      ": Decryption failure (Invalid key or altered file): Error. The file has been preserved."},
      {"noise", "Could not decrypt database " + data_path("noise.tdb") +
                    ": Decryption failure (Invalid key or altered file): Error. The file has been preserved."},
  };
  // Each refusal must leave the open filename and tables unchanged. After the loop, the empty and
  // foreign files must also be byte for byte as they were, because failed opens preserve them.
  const auto before = open_state();
  for (const auto& c : cases) {
    EXPECT_EQ(err("select_db_command", {{"filename", c.name}}), c.error) << c.name;
    EXPECT_EQ(open_state(), before) << c.name;
  }
  EXPECT_EQ(read_file(data_dir() / "empty.tdb"), "");
  EXPECT_EQ(read_file(data_dir() / "foreign.tdb"), foreign_bytes);
}

// With no account store on disk (it went away while the program ran), a
// workspace under its name would be written where the accounts belong, and
// under another letter case it would never be listed.
TEST_F(WorkspaceCommands, TheAccountStoreNameIsRefusedInAnyCase) {
  open_workspace("keep", kOther);
  const auto before = open_state();
  // The store name is refused with or without the .tdb suffix and in any letter case.
  for (const char* name : {"users", "USERS", "Users.tdb"}) {
    EXPECT_EQ(err("select_db_command", {{"filename", name}}),
              "Invalid database name. Use a simple filename without folders.")
        << name;
    EXPECT_EQ(err("create_new_db_file_command", {{"filename", name}}),
              "Invalid database name. Use a simple filename without folders.")
        << name;
    EXPECT_EQ(open_state(), before) << name;
  }
  // Saving the open workspace must leave keep.tdb as the only file, which shows that no refused
  // name produced a file.
  ok("create_table_command", {{"tableName", "t"}});
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(data_dir())) files.push_back(entry.path().filename().string());
  EXPECT_THAT(files, ElementsAre("keep.tdb"));
}

// In a child: should the file be read after all, it fails the case rather
// than the machine.
TEST_F(WorkspaceCommands, SelectOfAFileTooLargeToHoldIsRefusedBeforeItIsRead) {
  open_workspace("keep", kOther);
  const fs::path huge = data_dir() / "huge.tdb";
  write_file(huge, "");
  // Physical memory is the page count times the page size. Truncating to one byte more makes a
  // file too large to hold without writing that many bytes, and the expected error is EFBIG (os
  // error 27).
  const auto physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(physical + 1)), 0);
  const auto before = open_state();
  // The child returns the reply payload plus a marker when the open workspace changed, so a single
  // text comparison covers both the error and the unchanged state.
  const ChildOutcome outcome = run_in_child([&] {
    const CommandReply reply = call("select_db_command", {{"filename", "huge"}});
    return reply.payload + (open_state() == before ? "" : " (and the open workspace changed)");
  });
  EXPECT_EQ(outcome.text(), "Could not read database " + data_path("huge.tdb") + ": File too large (os error 27)");
}

// A pipe or a device in the data folder is refused as no regular file, not
// waited on and not taken for an empty workspace; in a child, so that a
// blocking read fails the case rather than the run.
TEST_F(WorkspaceCommands, SelectOfAPipeOrDeviceIsRefusedWithoutBlocking) {
  open_workspace("keep", kOther);
  // A FIFO with no writer would block a read, and /dev/zero reached through a symlink never ends.
  // Both must be refused by their file type before any read.
  ASSERT_EQ(::mkfifo((data_dir() / "pipe.tdb").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", data_dir() / "zero.tdb");
  const auto before = open_state();
  for (const char* name : {"pipe", "zero"}) {
    const ChildOutcome outcome = run_in_child([&] {
      const CommandReply reply = call("select_db_command", {{"filename", name}});
      return reply.payload + (open_state() == before ? "" : " (and the open workspace changed)");
    });
    EXPECT_EQ(outcome.text(), "Could not read database " + data_path(std::string(name) + ".tdb") +
                                  ": it is not a regular file")
        << name;
  }
}

// ---- browse_and_open_db_command

TEST_F(WorkspaceCommands, BrowseOpensThePickedFileWithoutHoldingTheLock) {
  // The picked file lies outside the data folder. current_db reports its full path, while
  // available_dbs still lists only the data folder's own files, even local.tdb whose content is
  // not a container.
  TempDir elsewhere;
  write_workspace(elsewhere / "away.tdb", kShop);
  write_file(data_dir() / "local.tdb", "x");
  app.choices.push_back({DialogChoice::Kind::kPath, elsewhere / "away.tdb"});
  login("guest");

  const json snapshot = ok("browse_and_open_db_command");
  EXPECT_EQ(snapshot["current_db"], path_to_text(elsewhere / "away.tdb"));
  EXPECT_EQ(snapshot["available_dbs"], json::array({"local.tdb"}));
  EXPECT_EQ(snapshot["engine_latency"], "0 ms");
  EXPECT_EQ(tables(), kShop);
  // Exactly one dialog was shown, and it offered only the tdb extension under the TavinDB filter
  // name.
  ASSERT_EQ(app.filters_shown.size(), 1u);
  EXPECT_EQ(app.filters_shown[0].name, "TavinDB Encrypted File");
  EXPECT_THAT(app.filters_shown[0].extensions, ElementsAre("tdb"));
  // The fake app records whether the lock was free while the dialog was shown.
  EXPECT_TRUE(app.lock_was_free);
}

TEST_F(WorkspaceCommands, BrowseFailuresLeaveTheOpenWorkspace) {
  open_workspace("keep", kOther);
  // The account store decrypts but holds no workspace.
  const fs::path store = data_dir() / kUsersStoreFileName;
  ASSERT_TRUE(save_users_file(store, {{"root", {"root", "$2b$12$hash", "admin"}}}).ok());
  const std::string store_bytes = read_file(store);

  const struct {
    DialogChoice choice;
    std::string error_start;
  } cases[] = {
      {{DialogChoice::Kind::kCancelled, {}}, "Operation cancelled by user."},
      {{DialogChoice::Kind::kNotAPath, {}}, "Failed to resolve path buffer"},
      {{DialogChoice::Kind::kPath, store}, "Database " + path_to_text(store) + " contains invalid data: "},
  };
  // Each case queues one dialog answer: a cancel, an answer that is not a path, or the account
  // store. Every one must fail with the open workspace unchanged, and the store file must stay
  // byte for byte.
  const auto before = open_state();
  for (const auto& c : cases) {
    app.choices.push_back(c.choice);
    EXPECT_THAT(err("browse_and_open_db_command"), StartsWith(c.error_start));
    EXPECT_EQ(open_state(), before);
  }
  EXPECT_EQ(read_file(store), store_bytes);
}

TEST_F(WorkspaceCommands, BrowseWithoutSessionShowsNoDialog) {
  app.choices.push_back({DialogChoice::Kind::kPath, data_dir() / "x.tdb"});
  // The session check comes before the dialog, so the queued choice is never consumed and no
  // filter list was shown.
  EXPECT_EQ(err("browse_and_open_db_command"), "AUTH_REQUIRED: Please log in first.");
  EXPECT_THAT(app.filters_shown, IsEmpty());
}

// What a save cut short by a crash left beside the opened file goes when the
// file is opened, wherever it lies (beside the file a link names, where the
// save wrote); a live writer's file and other names stay.
TEST_F(WorkspaceCommands, OpeningAFileRemovesWhatDeadSavesLeftBesideIt) {
  const std::string gone = std::to_string(pid_of_no_process());
  const std::string live = std::to_string(::getpid());
  const std::vector<std::string> kept = {".w.tdb.tmp-" + live + "-0", ".notes.txt.tmp-" + gone + "-0"};
  // These belong to a dead process. They go even when the leftover is for a .tdb file other than
  // the one opened, with a counter other than 0.
  const std::vector<std::string> removed = {".w.tdb.tmp-" + gone + "-0", ".other.tdb.tmp-" + gone + "-3"};
  const auto names_in = [](const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  TempDir outside, links;
  const struct {
    const char* name;
    fs::path folder;  // where the file and the leftovers are
    fs::path picked;  // what the dialog answers; empty for select_db_command
  } cases[] = {
      {"browse, outside the data folder", outside.path(), outside / "w.tdb"},
      {"browse, through a link", outside.path(), links / "link.tdb"},
      {"select, in the data folder", data_dir(), {}},
  };
  // The link lives in its own folder and points at w.tdb in outside, so cleanup must follow the
  // link to the target's folder, which is the folder checked.
  fs::create_symlink(outside / "w.tdb", links / "link.tdb");
  login("admin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // w.tdb is rewritten on each pass, so the link case finds a fresh file with fresh leftovers in
    // the same outside folder.
    write_workspace(c.folder / "w.tdb", kShop);
    for (const std::string& name : removed) write_file(c.folder / name, "x");
    for (const std::string& name : kept) write_file(c.folder / name, "x");
    // An empty picked path means the case selects by name in the data folder rather than answering
    // a dialog.
    if (c.picked.empty()) {
      ok("select_db_command", {{"filename", "w"}});
    } else {
      app.choices.push_back({DialogChoice::Kind::kPath, c.picked});
      ok("browse_and_open_db_command");
    }
    EXPECT_EQ(tables(), kShop);
    // Only the kept leftovers and the workspace file itself should remain, sorted like names_in's
    // result.
    std::vector<std::string> expected = kept;
    expected.push_back("w.tdb");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(c.folder), expected);
  }
}

// A file picked elsewhere need not end in ".tdb": its own leftovers go too.
TEST_F(WorkspaceCommands, OpeningAFileOfAnyNameRemovesWhatItsDeadSavesLeft) {
  const std::string gone = std::to_string(pid_of_no_process());
  TempDir outside;
  write_workspace(outside / "shop.db", kShop);
  write_file(outside / (".shop.db.tmp-" + gone + "-0"), "x");
  write_file(outside / (".notes.txt.tmp-" + gone + "-0"), "x");
  app.choices.push_back({DialogChoice::Kind::kPath, outside / "shop.db"});
  login("admin");
  ok("browse_and_open_db_command");
  EXPECT_EQ(tables(), kShop);
  // The dead save's leftover for shop.db goes even though shop.db lacks the .tdb ending, while the
  // one for notes.txt stays.
  EXPECT_FALSE(fs::exists(outside / (".shop.db.tmp-" + gone + "-0")));
  EXPECT_TRUE(fs::exists(outside / (".notes.txt.tmp-" + gone + "-0")));
}

// ---- create_new_db_file_command

TEST_F(WorkspaceCommands, CreateWithNoWorkspaceOpenWritesTheEmptyWorkspace) {
  login("su");
  // Creating writes the empty workspace "{}" at once, lists it in available_dbs and opens it.
  const json snapshot = ok("create_new_db_file_command", {{"filename", "new"}});
  EXPECT_EQ(snapshot["tables_json"], "{}");
  EXPECT_EQ(snapshot["current_db"], data_path("new.tdb"));
  EXPECT_EQ(snapshot["available_dbs"], json::array({"new.tdb"}));
  EXPECT_EQ(snapshot["engine_latency"], "0 ms");
  EXPECT_EQ(plaintext_of(data_dir() / "new.tdb"), "{}");
  struct stat info {};
  ASSERT_EQ(::stat((data_dir() / "new.tdb").c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits so that only the permissions are compared; they
  // must be owner read and write only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(WorkspaceCommands, CreateSavesTheOpenWorkspaceFirst) {
  open_workspace("old");
  // A change that only lives in memory goes to the old file before the switch.
  with_data([](AppData& data) { data.workspace.tables = kShop; });
  // The given upper-case .TDB is kept as the filename with no second suffix, and the memory-only
  // kShop change reaches old.tdb before the switch.
  ok("create_new_db_file_command", {{"filename", "new.TDB"}});
  EXPECT_EQ(plaintext_of(data_dir() / "old.tdb"), workspace_to_json(kShop));
  EXPECT_EQ(open_state(), std::pair(data_path("new.TDB"), Workspace{}));
}

TEST_F(WorkspaceCommands, CreateRefusesAnExistingNameAndLeavesItsFile) {
  write_workspace(data_dir() / "taken.tdb", kShop);
  const std::string bytes = read_file(data_dir() / "taken.tdb");
  // A dangling symlink counts as an existing name, and the create must not make its target through
  // it.
  fs::create_symlink(data_dir() / "nowhere", data_dir() / "dangling.tdb");
  open_workspace("keep", kOther);
  const auto before = open_state();
  EXPECT_EQ(err("create_new_db_file_command", {{"filename", "taken"}}),
            "Failed to create database " + data_path("taken.tdb") + ": File exists (os error 17)");
  EXPECT_EQ(err("create_new_db_file_command", {{"filename", "dangling"}}),
            "Failed to create database " + data_path("dangling.tdb") + ": File exists (os error 17)");
  // A name containing a colon, as in C:x, is refused with the same invalid-name error as a folder
  // path.
  EXPECT_EQ(err("create_new_db_file_command", {{"filename", "C:x"}}),
            "Invalid database name. Use a simple filename without folders.");
  EXPECT_EQ(read_file(data_dir() / "taken.tdb"), bytes);
  EXPECT_FALSE(fs::exists(data_dir() / "nowhere"));
  EXPECT_EQ(open_state(), before);
}

TEST_F(WorkspaceCommands, CreateRemovesTheNewFileWhenSavingTheOpenWorkspaceFails) {
  // The open workspace's folder can never be made: its parent is a file.
  write_file(data_dir() / "blocker", "x");
  const std::string unsavable = path_to_text(data_dir() / "blocker" / "w.tdb");
  login("admin");
  with_data([&](AppData& data) {
    data.workspace.filename = unsavable;
    data.workspace.tables = kShop;
  });
  // Saving the open workspace fails because its folder cannot be made. The new file must not
  // remain, and the open filename and kShop tables stay as they were.
  EXPECT_THAT(err("create_new_db_file_command", {{"filename", "new"}}),
              StartsWith("Failed to create database directory: "));
  EXPECT_FALSE(fs::exists(data_dir() / "new.tdb"));
  EXPECT_EQ(open_state(), std::pair(unsavable, kShop));
}

TEST_F(WorkspaceCommands, CreateRestoresTheOpenWorkspaceWhenSavingTheNewOneFails) {
  open_workspace("old", kShop);
  const auto before = open_state();
  FailingRename failing(/*fail_from=*/1);  // the old workspace saves, the new one does not
  ScopedFileSteps seam(failing);
  // Here the old workspace saves but the rename of the new one's save fails. The new file is
  // therefore absent and the open state rolls back to old with kShop.
  EXPECT_EQ(err("create_new_db_file_command", {{"filename", "new"}}),
            "Failed to save database " + data_path("new.tdb") + ": " + kSaveRefused);
  EXPECT_FALSE(fs::exists(data_dir() / "new.tdb"));
  EXPECT_EQ(open_state(), before);
}

TEST_F(WorkspaceCommands, CreateThatCannotWriteTheNewFileLeavesNoFile) {
  // Every write through this FileSteps fails with ENOSPC, so writing the new file fails with the
  // disk-full error.
  class FullDisk : public FileSteps {
   public:
    ssize_t write(int, const void*, size_t) override {
      errno = ENOSPC;
      return -1;
    }
  } full;
  open_workspace("old", kShop);
  const std::string old_bytes = read_file(data_dir() / "old.tdb");
  const auto before = open_state();
  ScopedFileSteps seam(full);
  EXPECT_EQ(err("create_new_db_file_command", {{"filename", "new"}}),
            "Failed to create database " + data_path("new.tdb") + ": No space left on device (os error 28)");
  EXPECT_EQ(open_state(), before);
  // Only old.tdb may remain in the folder, with neither a partial new file nor a temporary
  // leftover, and its bytes must be unchanged.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_dir())) names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ElementsAre("old.tdb"));
  EXPECT_EQ(read_file(data_dir() / "old.tdb"), old_bytes);
}

TEST_F(WorkspaceCommands, RolesOfTheFileCommands) {
  write_workspace(data_dir() / "demo.tdb", kShop);
  // These roles are denied, Admin included, which shows the check is letter-case exact. The admin
  // and su logins elsewhere in this file may create.
  for (const char* role : {"user", "guest", "Admin"}) {
    login(role);
    EXPECT_EQ(err("create_new_db_file_command", {{"filename", "x"}}),
              "ACCESS_DENIED: Your account does not have permission for this operation.")
        << role;
  }
  EXPECT_FALSE(fs::exists(data_dir() / "x.tdb"));
  // Without a session both commands answer AUTH_REQUIRED. A plain user may still select an
  // existing file even though it may not create one.
  logout();
  EXPECT_EQ(err("select_db_command", {{"filename", "demo"}}), "AUTH_REQUIRED: Please log in first.");
  EXPECT_EQ(err("create_new_db_file_command", {{"filename", "x"}}), "AUTH_REQUIRED: Please log in first.");
  login("user");
  ok("select_db_command", {{"filename", "demo"}});
}

}  // namespace
}  // namespace tavin::testing
