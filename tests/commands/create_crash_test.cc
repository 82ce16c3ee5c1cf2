// Kills a process in the middle of creating workspace files, over and over,
// and checks that every workspace file it leaves behind opens as the empty
// workspace it was created with: a new file appears whole or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "base/file_io.h"
#include "commands/app_state.h"
#include "support/temp_dir.h"
#include "commands/workspace_commands.h"
#include "workspace/workspace_names.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;

// Creates w0.tdb, w1.tdb, ... in `dir` as an admin until killed, writing one
// byte to `progress` after each creation that returned.
[[noreturn]] void keep_creating(const fs::path& dir, int progress) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int devnull = ::open("/dev/null", O_WRONLY);
  if (devnull >= 0) ::dup2(devnull, STDOUT_FILENO);  // the saves' progress lines
  Result<AppData> data = open_app_data("", dir, dir / kUsersStoreFileName);
  if (!data) ::_exit(3);
  AppState state(std::move(data).value());
  *state.session.lock() = AuthenticatedSession{"root", "admin"};
  for (int i = 0; i < 100000; ++i) {
    if (!create_new_db_file_command(state, "w" + std::to_string(i))) ::_exit(4);
    const char done = 1;
    if (::write(progress, &done, 1) != 1) ::_exit(5);
  }
  ::_exit(0);
}

TEST(CreateCrashTest, KilledCreationsLeaveNoFileOrAWholeEmptyWorkspace) {
  testing::TempDir temp;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 4000);

  int files = 0;
  int temporaries = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path dir = temp / ("round-" + std::to_string(round));
    fs::create_directory(dir);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      keep_creating(dir, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);

    // Let at least one creation complete, then strike at a random moment.
    pollfd ready{pipe_fds[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, 10000);
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipe_fds[0]);
    ASSERT_EQ(polled, 1) << "the creating process made no progress";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the creating process failed with " << WEXITSTATUS(status);

    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with('.')) {
        ++temporaries;
        continue;
      }
      ++files;
      WorkspaceState loaded;
      loaded.filename = entry.path().string();
      AuditLog log;
      ::testing::internal::CaptureStdout();
      const Status opened = loaded.load_tdb_format(log);
      ::testing::internal::GetCapturedStdout();
      EXPECT_TRUE(opened.ok()) << name << ": " << opened.error();
      EXPECT_TRUE(loaded.tables.empty()) << name;
    }

    // What the kill left besides the workspace files goes at the next start.
    remove_abandoned_temporary_files(dir);
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().extension(), ".tdb") << entry.path().filename() << " was left behind";
    }
  }
  RecordProperty("workspace_files", files);
  RecordProperty("temporary_files_left", temporaries);
}

}  // namespace
}  // namespace tavin
