/*
 * Tests application start-up through setup_application, run against a ScriptedApp that names the
 * data folder, with temporary folders laid out case by case. They check that the data folder is
 * made or reused as found, that unreadable or foreign account stores and odd lock files stop
 * start-up with fixed texts while every file stays as it was, and that leftover temporary save
 * files of ended processes are removed. Cases that could block run in a child process under
 * limits. Key cases cross the key variable with the default key file, and the last tests run the
 * harness program as its own process to check exit status 101 and the lock held between two
 * running instances.
 */
#include "main/setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_store.h"
#include "base/file_io.h"
#include "doubles/fake_host.h"
#include "support/child.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "workspace/file_key.h"

namespace tavin {
namespace {

using testing::ScopedEnv;
using testing::ScriptedApp;
using testing::read_file;
using testing::TempDir;
using testing::write_file;


// Runs one start-up on `dir` and answers its error text, or a fixed marker on success, so a test
// can compare error texts with a single EXPECT_EQ.
std::string setup_error(const std::filesystem::path& dir) {
  ScriptedApp app(dir);
  Result<std::unique_ptr<AppState>> state = setup_application(app);
  return state.ok() ? "(set-up succeeded)" : state.error();
}

TEST(Setup, FirstStartCreatesTheFolderAndStartsEmpty) {
  TempDir temp;
  // Neither "a" nor "b" exists, so start-up has to make every missing parent and not just the last
  // folder.
  const std::filesystem::path dir = temp / "a" / "b" / "ambervalesoft.tavindb";
  ScriptedApp app(dir);
  Result<std::unique_ptr<AppState>> state = setup_application(app);
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  auto data = (*state)->data.lock();
  EXPECT_EQ(data->data_folder, dir);
  // The store path is the data folder joined with users.tdb; an empty workspace filename means no
  // workspace is open.
  EXPECT_EQ(data->accounts.store_path, dir / "users.tdb");
  EXPECT_EQ(data->workspace.filename, "");
  EXPECT_TRUE(data->accounts.users.empty());
  EXPECT_TRUE(data->workspace.tables.empty());
  EXPECT_FALSE((*state)->session.lock()->has_value());
  // Nothing is written at start: no account store appears by itself.
  EXPECT_FALSE(std::filesystem::exists(dir / "users.tdb"));
}

TEST(Setup, ExistingFolderIsUsedAsItIs) {
  TempDir temp;
  // A user is saved first so that start-up reads an existing store instead of starting empty.
  const UserMap users = {{"root", {"root", "$2b$12$hash", "admin"}}};
  ASSERT_TRUE(save_users_file(temp / "users.tdb", users).ok());
  write_file(temp / "notes.tdb", "not a workspace");
  // The store's bytes are kept to prove below that start-up does not rewrite the file.
  const std::string store = read_file(temp / "users.tdb");

  ScriptedApp app(temp.path());
  Result<std::unique_ptr<AppState>> state = setup_application(app);
  ASSERT_TRUE(state.ok()) << state.error();
  auto data = (*state)->data.lock();
  EXPECT_EQ(data->accounts.users, users);
  EXPECT_EQ(data->workspace.filename, "");  // no workspace is opened at start
  EXPECT_FALSE((*state)->session.lock()->has_value());
  EXPECT_EQ(read_file(temp / "users.tdb"), store);
  EXPECT_EQ(read_file(temp / "notes.tdb"), "not a workspace");
}

TEST(Setup, FolderPathTakenByAFileGivesTheSystemsText) {
  TempDir temp;
  write_file(temp / "taken", "x");
  // Both the taken name itself and a path below it fail, each for its own reason.
  for (const std::filesystem::path& dir : {temp / "taken", temp / "taken" / "below"}) {
    SCOPED_TRACE(dir);
    // The expected text comes from the same call made directly, so the test does not fix the
    // system's wording.
    const Status direct = tavin::create_directories(dir);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(setup_error(dir), direct.error());
  }
  // The file that stood in the way keeps its content.
  EXPECT_EQ(read_file(temp / "taken"), "x");
}

TEST(Setup, UnknownFolderGivesTheHostsText) {
  // A ScriptedApp built from an error cannot name a data folder; its text must come back
  // unchanged.
  ScriptedApp app(make_error("unknown path"));
  Result<std::unique_ptr<AppState>> state = setup_application(app);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "unknown path");
}

TEST(Setup, UnreadableStoreStopsStartAndStaysUntouched) {
  TempDir temp;
  std::filesystem::create_directory(temp / "users.tdb");  // read fails whatever the user's rights
  // The message joins a fixed prefix, the path text and the system's text for EISDIR, the error of
  // reading a folder.
  EXPECT_EQ(setup_error(temp.path()), "Could not read account store " + path_to_text(temp / "users.tdb") +
                                          ": " + os_error_text(EISDIR));
  EXPECT_TRUE(std::filesystem::is_directory(temp / "users.tdb"));
}

// In a child: a start-up that blocks or reads for ever fails the case
// instead of hanging the test program.
TEST(Setup, AStoreThatIsNoRegularFileStopsStartWithoutBlocking) {
  // Each case has a label, a maker for the odd store, and the file type that must still stand
  // there afterwards.
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path& store);
    std::filesystem::file_type type;
  };
  // Opening a FIFO for reading waits for a writer, and /dev/zero never ends, so either could hold
  // start-up for ever.
  const Case cases[] = {
      {"a FIFO", [](const std::filesystem::path& store) { ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0); },
       std::filesystem::file_type::fifo},
      {"a link to /dev/zero",
       [](const std::filesystem::path& store) { std::filesystem::create_symlink("/dev/zero", store); },
       std::filesystem::file_type::character},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const std::filesystem::path store = temp / "users.tdb";
    c.make(store);
    // The limits are 20 seconds and 1 << 30 bytes, that is 1073741824, so an endless read ends the
    // child instead of the test program.
    const testing::ChildOutcome outcome =
        testing::run_in_child([&] { return setup_error(temp.path()); },
                              testing::ChildLimits{.seconds = 20, .address_space_headroom = std::uint64_t{1} << 30});
    EXPECT_EQ(outcome.text(),
              "Could not read account store " + path_to_text(store) + ": " + std::string(kNotARegularFile));
    // status() follows the link, so the second case checks that the target is still a character
    // device.
    EXPECT_EQ(std::filesystem::status(store).type(), c.type);
  }
}

TEST(Setup, RemovesTheTemporaryFilesOfSavesWhoseProcessIsGone) {
  TempDir temp;
  // The number of a process that does not exist, so temporary files carrying it count as left by
  // an ended save.
  const std::string gone = std::to_string(testing::pid_of_no_process());
  const std::string live = std::to_string(::getpid());
  // Names follow "." + file name + ".tmp-" + process id + "-" + counter; only demo.tdb is a plain
  // file.
  const std::vector<std::string> names_before = {".users.tdb.tmp-" + gone + "-0", ".demo.tdb.tmp-" + gone + "-3",
                                                 ".demo.tdb.tmp-" + live + "-4", "demo.tdb",
                                                 ".notes.tmp-" + gone + "-0"};
  for (const std::string& name : names_before) write_file(temp / name, "x");
  ScriptedApp app(temp.path());
  Result<std::unique_ptr<AppState>> state = setup_application(app);
  ASSERT_TRUE(state.ok()) << state.error();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so names are sorted; '.' sorts before 'd' and 'd' before 't'.
  std::sort(names.begin(), names.end());
  // Both files of the gone process named after a .tdb file are removed; the live process's file
  // stays, as does ".notes.tmp-", whose name before ".tmp" has no .tdb; tavindb.lock is the lock
  // start-up makes.
  EXPECT_EQ(names,
            (std::vector<std::string>{".demo.tdb.tmp-" + live + "-4", ".notes.tmp-" + gone + "-0", "demo.tdb",
                                      "tavindb.lock"}));
}

TEST(Setup, StoreUnderAnotherKeyStopsStartAndStaysUntouched) {
  TempDir temp;
  ::setenv("TAVIN_ENCRYPTION_KEY", "the key of another installation", 1);
  // The store is written while the variable holds one key, then the variable changes so start-up
  // reads it under another.
  ASSERT_TRUE(save_users_file(temp / "users.tdb", {{"root", {"root", "h", "admin"}}}).ok());
  const std::string store = read_file(temp / "users.tdb");
  ::setenv("TAVIN_ENCRYPTION_KEY", "the key of this installation", 1);

  const std::string error = setup_error(temp.path());
  EXPECT_TRUE(error.starts_with("Could not decrypt account store " + path_to_text(temp / "users.tdb") + ": "))
      << error;
  // Only the start and end of the text are fixed; the middle carries the decryption error.
  EXPECT_TRUE(error.ends_with(". The file has been preserved.")) << error;
  EXPECT_EQ(read_file(temp / "users.tdb"), store);
}

// The lock file is the program's own: whatever else stands under its name
// is neither written nor written through, and start-up stops saying what
// to do. A link to the account store once had the store overwritten.
TEST(Setup, ALockFileThatIsNotItsOwnFileStopsStartAndIsNotWritten) {
  struct Case {
    const char* what;
    // Each maker gets the data folder and a path outside it, used by the link cases.
    void (*make)(const std::filesystem::path& dir, const std::filesystem::path& elsewhere);
  };
  const Case cases[] = {
      {"a link to the account store",
       [](const std::filesystem::path& dir, const std::filesystem::path&) {
         // Writing the lock through this link would overwrite the account store.
         std::filesystem::create_symlink(dir / "users.tdb", dir / "tavindb.lock");
       }},
      {"a link to a file elsewhere",
       [](const std::filesystem::path& dir, const std::filesystem::path& elsewhere) {
         write_file(elsewhere, "someone's notes");
         std::filesystem::create_symlink(elsewhere, dir / "tavindb.lock");
       }},
      {"a dangling link",
       [](const std::filesystem::path& dir, const std::filesystem::path& elsewhere) {
         // `elsewhere` is never written here, so the link points at nothing.
         std::filesystem::create_symlink(elsewhere, dir / "tavindb.lock");
       }},
      {"a second name of the account store",
       [](const std::filesystem::path& dir, const std::filesystem::path&) {
         // A hard link is a second name of the store's file; symlink_status sees a regular file,
         // so the type alone does not tell it apart.
         std::filesystem::create_hard_link(dir / "users.tdb", dir / "tavindb.lock");
       }},
      {"a folder",
       [](const std::filesystem::path& dir, const std::filesystem::path&) {
         std::filesystem::create_directory(dir / "tavindb.lock");
       }},
      {"a FIFO",
       [](const std::filesystem::path& dir, const std::filesystem::path&) {
         ASSERT_EQ(::mkfifo((dir / "tavindb.lock").c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    // The data folder is a subfolder so that `elsewhere` lies outside it.
    const std::filesystem::path dir = temp / "data";
    const std::filesystem::path elsewhere = temp / "elsewhere.txt";
    std::filesystem::create_directory(dir);
    ASSERT_TRUE(save_users_file(dir / "users.tdb", {{"root", {"root", "$2b$12$hash", "admin"}}}).ok());
    const std::string store = read_file(dir / "users.tdb");
    c.make(dir, elsewhere);
    // "(none)" stands for a missing file; comparing after the run shows a dangling link was not
    // followed to create one.
    const std::string elsewhere_before = std::filesystem::exists(elsewhere) ? read_file(elsewhere) : "(none)";
    // symlink_status does not follow links, so this records the type of the name itself.
    const std::filesystem::file_type type = std::filesystem::symlink_status(dir / "tavindb.lock").type();

    // Run in a child because opening the FIFO case could block.
    const testing::ChildOutcome outcome = testing::run_in_child([&] { return setup_error(dir); });
    EXPECT_EQ(outcome.text(), "Could not lock the data folder " + path_to_text(dir) + ": the lock file " +
                                  path_to_text(dir / "tavindb.lock") +
                                  " is not a file of its own (a link, a folder, a device or a second name of "
                                  "another file); remove it and start again");
    EXPECT_EQ(read_file(dir / "users.tdb"), store);
    EXPECT_EQ(std::filesystem::exists(elsewhere) ? read_file(elsewhere) : "(none)", elsewhere_before);
    EXPECT_EQ(std::filesystem::symlink_status(dir / "tavindb.lock").type(), type);
  }
}

// Only an empty lock file or one holding a process id is written; any
// other content stays, and the lock still holds.
TEST(Setup, TheLockFileGetsTheProcessIdOnlyInPlaceOfAnId) {
  // The lock holds the process id followed by a newline.
  const std::string own_id = std::to_string(::getpid()) + "\n";
  // Pairs of content before start-up and content expected after it.
  const std::pair<std::string, std::string> cases[] = {
      {"", own_id},
      {"123456\n", own_id},
      {"not an id\n", "not an id\n"},
      {std::string(100, '7'), std::string(100, '7')},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    TempDir temp;
    write_file(temp / "tavindb.lock", before);
    ScriptedApp app(temp.path());
    Result<std::unique_ptr<AppState>> state = setup_application(app);
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(read_file(temp / "tavindb.lock"), after);
    // The first state is still alive here, so a second start-up on the same folder must find it in
    // use even where the content was kept.
    EXPECT_NE(setup_error(temp.path()).find("is in use by another TavinDB Studio"), std::string::npos);
  }
}

// Every path below `root`, folders included.
std::set<std::filesystem::path> tree_of(const std::filesystem::path& root) {
  // Any error ends the walk quietly; a missing root gives an empty set.
  std::set<std::filesystem::path> paths;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    paths.insert(it->path());
  }
  return paths;
}

// Copies the text into the key's first bytes, giving the key that a text of that value is expected
// to produce.
FileKey key_of(std::string_view bytes) {
  FileKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Exactly 32 characters, the length the tests take from the key file with substr(0, 32).
constexpr std::string_view kGoodKey = "a default key of 32 characters!!";

enum class Setting { kMissing, kMalformed, kGood, kFolderUnwritable };

// Lays out the configuration folder under `config` as `setting` says.
void lay_out(const std::filesystem::path& config, Setting setting) {
  const std::filesystem::path folder = config / "ambervalesoft.tavindb";
  switch (setting) {
    case Setting::kMissing:
      // Only the config folder is made; the setting folder and key file are left for start-up.
      std::filesystem::create_directories(config);
      break;
    case Setting::kMalformed:
      std::filesystem::create_directories(folder);
      write_file(folder / "default.key", "too short\n");
      // Owner read and write only, so the key gives no warning about other readers.
      std::filesystem::permissions(folder / "default.key", std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write);
      break;
    case Setting::kGood:
      std::filesystem::create_directories(folder);
      write_file(folder / "default.key", std::string(kGoodKey) + "\n");
      std::filesystem::permissions(folder / "default.key", std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write);
      break;
    case Setting::kFolderUnwritable:
      // A file where the folder belongs: no folder can be made there, not
      // even by a user whom file modes do not stop.
      write_file(config, "not a folder");
      break;
  }
}

// The default key setting counts only while the variable does not decide
// the key: then it is read or created, and a bad one stops the start.
// While the variable is set, start-up neither reads nor writes it.
TEST(Setup, DefaultKeySettingIsUsedOnlyWhenTheVariableDoesNotDecide) {
  struct Variable {
    const char* name;
    const char* value;  // nullptr: unset
    // Whether this value alone settles the key, so that the key file is never looked at.
    bool decides;
  };
  const Variable variables[] = {
      {"set", "the variable's key", true},
      {"set to the empty text", "", true},
      {"unset", nullptr, false},
      {"not UTF-8", "bad \xff key", false},
  };
  struct Row {
    Setting setting;
    const char* name;
    const char* error_without_variable;  // nullptr: start-up succeeds
  };
  // The error column is a part of the expected text, matched with find, not the whole text.
  const Row rows[] = {
      {Setting::kMissing, "default.key missing", nullptr},
      {Setting::kMalformed, "default.key malformed", "is malformed"},
      {Setting::kGood, "default.key good", nullptr},
      {Setting::kFolderUnwritable, "config folder unwritable", "Cannot read the default key setting"},
  };
  // Four variables by four layouts give 16 runs, each in its own TempDir.
  for (const Variable& variable : variables) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(variable.name) + ", " + row.name);
      TempDir temp;
      const std::filesystem::path config = temp / "config";
      lay_out(config, row.setting);
      // The whole tree is recorded so the later compare proves nothing was made or removed beyond
      // what each case allows.
      const std::set<std::filesystem::path> before = tree_of(temp.path());
      // In that layout `config` is a file; its content is kept to prove it is not rewritten.
      const std::string content_before = row.setting == Setting::kFolderUnwritable ? read_file(config) : "";
      ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
      // A nullptr value leaves the variable unset.
      ScopedEnv key("TAVIN_ENCRYPTION_KEY", variable.value);

      ScriptedApp app(temp / "data");
      Result<std::unique_ptr<AppState>> state = setup_application(app);
      std::set<std::filesystem::path> after = tree_of(temp.path());
      // The data folder and its lock, which start-up always makes.
      after.erase(temp / "data");
      after.erase(temp / "data" / "tavindb.lock");
      const std::filesystem::path key_file = config / "ambervalesoft.tavindb" / "default.key";

      // Three outcomes: the variable decides, the setting stops start-up, or the setting is read
      // or created.
      if (variable.decides) {
        ASSERT_TRUE(state.ok()) << state.error();
        EXPECT_EQ(after, before);
        // The key is the variable's text itself.
        EXPECT_EQ(get_encryption_key(), key_of(variable.value));
      } else if (row.error_without_variable) {
        ASSERT_FALSE(state.ok());
        EXPECT_NE(state.error().find(row.error_without_variable), std::string::npos) << state.error();
        EXPECT_EQ(after, before);
      } else {
        ASSERT_TRUE(state.ok()) << state.error();
        ASSERT_TRUE(std::filesystem::is_regular_file(key_file));
        const std::string content = read_file(key_file);
        if (row.setting == Setting::kGood) {
          EXPECT_EQ(after, before);
          EXPECT_EQ(content, std::string(kGoodKey) + "\n");
        } else {
          // The new paths are those in `after` but not in `before`; for kMissing these are exactly
          // the setting folder and the key file.
          std::set<std::filesystem::path> made = after;
          for (const auto& p : before) made.erase(p);
          EXPECT_EQ(made, (std::set<std::filesystem::path>{key_file.parent_path(), key_file}));
        }
        // The key is the first 32 bytes of the file, leaving out the newline.
        EXPECT_EQ(get_encryption_key(), key_of(content.substr(0, 32)));
      }
      // Whatever was there is left as it was.
      if (row.setting == Setting::kMalformed) {
        EXPECT_EQ(read_file(key_file), "too short\n");
      }
      if (row.setting == Setting::kFolderUnwritable) {
        EXPECT_EQ(read_file(config), content_before);
      }
    }
  }
}

// A key that others may read still opens the files, so start-up goes on,
// but says so once, naming the file and not the key. While the variable
// decides the key the file is not looked at.
TEST(Setup, DefaultKeyThatOthersMayReadGetsOneWarning) {
  TempDir temp;
  const std::filesystem::path config = temp / "config";
  lay_out(config, Setting::kGood);
  const std::filesystem::path key_file = config / "ambervalesoft.tavindb" / "default.key";
  // Mode 0644 lets group and others read the key file.
  ASSERT_EQ(::chmod(key_file.c_str(), 0644), 0);
  ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());

  // The same file is tried with the variable set and then unset.
  for (const char* variable : {"the variable's key", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(variable ? "variable set" : "variable unset");
    ScopedEnv key("TAVIN_ENCRYPTION_KEY", variable);
    ScriptedApp app(temp / "data");
    ::testing::internal::CaptureStderr();
    Result<std::unique_ptr<AppState>> state = setup_application(app);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state.ok()) << state.error();
    if (variable) {
      // While the variable decides, the file is not read, so no warning appears.
      EXPECT_EQ(err, "");
    } else {
      // The warning names the file and its mode but never the key text.
      EXPECT_EQ(err, "TavinDB: warning: the default key setting " + path_to_text(key_file) +
                         " can be read by other users (mode 0644); make it private with chmod 600\n");
      EXPECT_EQ(get_encryption_key(), key_of(kGoodKey));
    }
  }
}

// The harness program sits in the build folder, one level above the tests.
std::filesystem::path harness_path() {
  // /proc/self/exe names the running test program; two parent_path calls go from the program to
  // its folder and one level up.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tavindb-ipc-harness";
}

// Single quotes make each path one word for the shell even with spaces.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

TEST(Setup, HarnessStopsWithStatus101AndTheSetupLine) {
  const std::filesystem::path harness = harness_path();
  ASSERT_TRUE(std::filesystem::exists(harness)) << "build the tavindb-ipc-harness target first: " << harness;
  TempDir temp;
  // A file stands where the data folder belongs under XDG_DATA_HOME, so set-up fails.
  write_file(temp / "ambervalesoft.tavindb", "a file where the data folder belongs");
  // Input comes from /dev/null so the harness meets end of input and never waits for requests.
  const std::string command = "env XDG_DATA_HOME=" + quoted(temp.path()) + " XDG_CONFIG_HOME=" +
                              quoted(temp / "config") + " " + quoted(harness) + " </dev/null >" +
                              quoted(temp / "out") + " 2>" + quoted(temp / "err");
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  // The expected text is built from the same call, so the system's wording is not fixed here.
  const Status direct = tavin::create_directories(temp / "ambervalesoft.tavindb");
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(read_file(temp / "err"), "Failed to setup app: error encountered during setup hook: " + direct.error() + "\n");
  EXPECT_EQ(read_file(temp / "out"), "");
}

// A harness kept running on the data folder under `data_home`: it reads
// requests until its standard input is closed.
class RunningHarness {
 public:
  RunningHarness(const std::filesystem::path& harness, const std::filesystem::path& data_home,
                 const std::filesystem::path& config_home) {
    // Made before the fork: the child only execs.
    std::vector<std::string> env_text;
    // The test's own environment is copied without the two XDG variables, which get the values
    // given below.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view item(*entry);
      if (!item.starts_with("XDG_DATA_HOME=") && !item.starts_with("XDG_CONFIG_HOME=")) env_text.emplace_back(item);
    }
    env_text.push_back("XDG_DATA_HOME=" + data_home.string());
    env_text.push_back("XDG_CONFIG_HOME=" + config_home.string());
    std::vector<char*> env;
    // The pointers lead into env_text, which lives until the constructor returns, after the fork.
    for (std::string& item : env_text) env.push_back(item.data());
    env.push_back(nullptr);

    int in[2];
    int out[2];
    // O_CLOEXEC closes the pipe ends in the harness at exec; dup2 clears that flag on descriptors
    // 0 and 1, so only those stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execle(harness.c_str(), harness.c_str(), static_cast<char*>(nullptr), env.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps the writing end of the harness's input and the reading end of its output.
    to_ = in[1];
    // Wrapped as FILE* so answers can be read a line at a time with getline.
    from_ = ::fdopen(out[0], "r");
  }
  // stop() sets pid_ to -1, so an earlier explicit stop makes this one return at once.
  ~RunningHarness() { stop(); }

  pid_t pid() const { return pid_; }

  // The answer line to one request line, past the progress lines.
  std::string ask(const std::string& request) {
    const std::string line = request + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "(not sent)";
    char* text = nullptr;
    std::size_t size = 0;
    std::string answer = "(no answer)";
    while (::getline(&text, &size, from_) > 0) {
      if (text[0] == '{') {
        answer = text;
        break;
      }
    }
    // getline allocates the buffer, so it is freed with free.
    std::free(text);
    return answer;
  }

  // Closes its input and answers its exit status, or -1.
  int stop() {
    // Already stopped, or never started.
    if (pid_ <= 0) return -1;
    ::close(to_);
    ::fclose(from_);
    int status = 0;
    // Closing its input ends the harness's read loop; waitpid then waits for it to exit and reaps
    // it.
    const pid_t ended = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // -1 also when the harness ended by a signal rather than by exit.
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

TEST(Setup, ASecondHarnessOnTheDataFolderSaysWhoHoldsItAndStops) {
  const std::filesystem::path harness = harness_path();
  ASSERT_TRUE(std::filesystem::exists(harness)) << "build the tavindb-ipc-harness target first: " << harness;
  TempDir temp;
  const std::filesystem::path data = temp / "ambervalesoft.tavindb";
  const std::string second = "env XDG_DATA_HOME=" + quoted(temp.path()) + " XDG_CONFIG_HOME=" +
                             quoted(temp / "config") + " " + quoted(harness) + " </dev/null >" +
                             quoted(temp / "out") + " 2>" + quoted(temp / "err");

  // The first harness keeps running and holds the data folder until stopped.
  RunningHarness first(harness, temp.path(), temp / "config");
  // Answering means its set-up is done and the folder is its own.
  ASSERT_TRUE(first.ask(R"({"cmd":"check_if_system_is_empty_command","args":{}})").starts_with(R"({"ok":true})"));

  // The second harness runs to its end on the same folder and must fail set-up.
  int status = std::system(second.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  // The text names the data folder and the first harness's process id, read from the lock file.
  EXPECT_EQ(read_file(temp / "err"), "Failed to setup app: error encountered during setup hook: The data folder " +
                                         path_to_text(data) + " is in use by another TavinDB Studio (process " +
                                         std::to_string(first.pid()) + ").\n");
  EXPECT_EQ(read_file(temp / "out"), "");
  // The first one goes on as before.
  EXPECT_TRUE(first.ask(R"({"cmd":"check_if_system_is_empty_command","args":{}})").starts_with(R"({"ok":true})"));

  // Once it has ended the folder is free again.
  EXPECT_EQ(first.stop(), 0);
  // With the first harness gone, the same command now sets up, meets end of input and exits 0.
  status = std::system(second.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Success leaves nothing on standard error.
  EXPECT_EQ(read_file(temp / "err"), "");
}

}  // namespace
}  // namespace tavin
