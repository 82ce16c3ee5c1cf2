#include "main/setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_store.h"
#include "base/file_io.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace tavin {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// An application handle whose data folder is wherever the test says.
class FolderApp : public AppHandle {
 public:
  explicit FolderApp(Result<std::filesystem::path> dir) : dir_(std::move(dir)) {}
  DialogChoice open_file_dialog(const FileFilter&) override { return {}; }
  Result<std::filesystem::path> app_data_dir() override { return dir_; }

 private:
  Result<std::filesystem::path> dir_;
};

std::string setup_error(const std::filesystem::path& dir) {
  FolderApp app(dir);
  Result<std::unique_ptr<AppState>> state = setup_application(app);
  return state.ok() ? "(set-up succeeded)" : state.error();
}

TEST(Setup, FirstStartCreatesTheFolderAndStartsEmpty) {
  TempDir temp;
  const std::filesystem::path dir = temp / "a" / "b" / "ambervalesoft.tavindb";
  FolderApp app(dir);
  Result<std::unique_ptr<AppState>> state = setup_application(app);
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  auto db = (*state)->db.lock();
  EXPECT_EQ(db->database_dir, dir);
  EXPECT_EQ(db->users_file, dir / "users.tdb");
  EXPECT_EQ(db->filename, "");
  EXPECT_TRUE(db->users.empty());
  EXPECT_TRUE(db->tables.empty());
  EXPECT_FALSE((*state)->session.lock()->has_value());
  // Nothing is written at start: no account store appears by itself.
  EXPECT_FALSE(std::filesystem::exists(dir / "users.tdb"));
}

TEST(Setup, ExistingFolderIsUsedAsItIs) {
  TempDir temp;
  const UserMap users = {{"root", {"root", "$2b$12$hash", "admin"}}};
  ASSERT_TRUE(save_users_file_static(temp / "users.tdb", users).ok());
  write_file(temp / "notes.tdb", "not a workspace");
  const std::string store = read_file(temp / "users.tdb");

  FolderApp app(temp.path());
  Result<std::unique_ptr<AppState>> state = setup_application(app);
  ASSERT_TRUE(state.ok()) << state.error();
  auto db = (*state)->db.lock();
  EXPECT_EQ(db->users, users);
  EXPECT_EQ(db->filename, "");  // no workspace is opened at start
  EXPECT_FALSE((*state)->session.lock()->has_value());
  EXPECT_EQ(read_file(temp / "users.tdb"), store);
  EXPECT_EQ(read_file(temp / "notes.tdb"), "not a workspace");
}

TEST(Setup, FolderPathTakenByAFileGivesTheSystemsText) {
  TempDir temp;
  write_file(temp / "taken", "x");
  for (const std::filesystem::path& dir : {temp / "taken", temp / "taken" / "below"}) {
    SCOPED_TRACE(dir);
    const Status direct = tavin::create_directories(dir);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(setup_error(dir), direct.error());
  }
  EXPECT_EQ(read_file(temp / "taken"), "x");
}

TEST(Setup, UnknownFolderGivesTheHostsText) {
  FolderApp app(make_error("unknown path"));
  Result<std::unique_ptr<AppState>> state = setup_application(app);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "unknown path");
}

TEST(Setup, UnreadableStoreStopsStartAndStaysUntouched) {
  TempDir temp;
  std::filesystem::create_directory(temp / "users.tdb");  // read fails whatever the user's rights
  EXPECT_EQ(setup_error(temp.path()), "Could not read account store " + path_to_text(temp / "users.tdb") +
                                          ": " + os_error_text(EISDIR));
  EXPECT_TRUE(std::filesystem::is_directory(temp / "users.tdb"));
}

// In a child: a start-up that blocks or reads for ever fails the case
// instead of hanging the test program.
TEST(Setup, AStoreThatIsNoRegularFileStopsStartWithoutBlocking) {
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path& store);
    std::filesystem::file_type type;
  };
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
    const testing::ChildOutcome outcome =
        testing::run_in_child([&] { return setup_error(temp.path()); },
                              testing::ChildLimits{.seconds = 20, .address_space_headroom = std::uint64_t{1} << 30});
    EXPECT_EQ(outcome.text(),
              "Could not read account store " + path_to_text(store) + ": " + std::string(kNotARegularFile));
    EXPECT_EQ(std::filesystem::status(store).type(), c.type);
  }
}

TEST(Setup, RemovesTheTemporaryFilesOfSavesWhoseProcessIsGone) {
  TempDir temp;
  const std::string gone = std::to_string(testing::pid_of_no_process());
  const std::string live = std::to_string(::getpid());
  const std::vector<std::string> names_before = {".users.tdb.tmp-" + gone + "-0", ".demo.tdb.tmp-" + gone + "-3",
                                                 ".demo.tdb.tmp-" + live + "-4", "demo.tdb",
                                                 ".notes.tmp-" + gone + "-0"};
  for (const std::string& name : names_before) write_file(temp / name, "x");
  FolderApp app(temp.path());
  Result<std::unique_ptr<AppState>> state = setup_application(app);
  ASSERT_TRUE(state.ok()) << state.error();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".demo.tdb.tmp-" + live + "-4", ".notes.tmp-" + gone + "-0", "demo.tdb"}));
}

TEST(Setup, StoreUnderAnotherKeyStopsStartAndStaysUntouched) {
  TempDir temp;
  ::setenv("TAVIN_ENCRYPTION_KEY", "the key of another installation", 1);
  ASSERT_TRUE(save_users_file_static(temp / "users.tdb", {{"root", {"root", "h", "admin"}}}).ok());
  const std::string store = read_file(temp / "users.tdb");
  ::setenv("TAVIN_ENCRYPTION_KEY", "the key of this installation", 1);

  const std::string error = setup_error(temp.path());
  EXPECT_TRUE(error.starts_with("Could not decrypt account store " + path_to_text(temp / "users.tdb") + ": "))
      << error;
  EXPECT_TRUE(error.ends_with(". The file has been preserved.")) << error;
  EXPECT_EQ(read_file(temp / "users.tdb"), store);
}

// The harness program sits in the build folder, one level above the tests.
std::filesystem::path harness_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tavindb-ipc-harness";
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

TEST(Setup, HarnessStopsWithStatus101AndTheSetupLine) {
  const std::filesystem::path harness = harness_path();
  ASSERT_TRUE(std::filesystem::exists(harness)) << "build the tavindb-ipc-harness target first: " << harness;
  TempDir temp;
  write_file(temp / "ambervalesoft.tavindb", "a file where the data folder belongs");
  const std::string command = "env XDG_DATA_HOME=" + quoted(temp.path()) + " XDG_CONFIG_HOME=" +
                              quoted(temp / "config") + " " + quoted(harness) + " </dev/null >" +
                              quoted(temp / "out") + " 2>" + quoted(temp / "err");
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  const Status direct = tavin::create_directories(temp / "ambervalesoft.tavindb");
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(read_file(temp / "err"), "Failed to setup app: error encountered during setup hook: " + direct.error() + "\n");
  EXPECT_EQ(read_file(temp / "out"), "");
}

}  // namespace
}  // namespace tavin
