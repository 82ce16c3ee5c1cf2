// Kills a process in the middle of creating workspace files, over and over,
// and checks that every workspace file it leaves behind opens as the empty
// workspace it was created with: a new file appears whole or not at all.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>

#include "base/file_io.h"
#include "commands/app_state.h"
#include "support/child.h"
#include "support/temp_dir.h"
#include "commands/workspace_commands.h"
#include "workspace/workspace_names.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;

// Creates w0.tdb, w1.tdb, ... in `dir` as an admin until killed, calling
// `created` after each creation that returned; answers the exit status of a
// failure.
int keep_creating(const fs::path& dir, const std::function<void()>& created) {
  Result<AppData> data = open_app_data("", dir);
  if (!data) return 3;
  AppState state(std::move(data).value());
  *state.session.lock() = AuthenticatedSession{"root", "admin"};
  for (int i = 0; i < 100000; ++i) {
    if (!create_new_db_file_command(state, "w" + std::to_string(i))) return 4;
    created();
  }
  return 0;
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
    // At least one creation completes before the kill, at a random moment.
    const testing::KilledWork run = testing::kill_mid_work(
        [&](const std::function<void()>& created) { return keep_creating(dir, created); },
        std::chrono::microseconds(delay_us(rng)));
    ASSERT_TRUE(run.started) << "no creating process";
    ASSERT_FALSE(run.stalled) << "the creating process made no progress";
    ASSERT_TRUE(run.killed) << "the creating process failed with " << run.exit_status;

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
      const Status opened = loaded.load_from_file(log);
      ::testing::internal::GetCapturedStdout();
      EXPECT_TRUE(opened.ok()) << name << ": " << opened.error();
      EXPECT_TRUE(loaded.tables.empty()) << name;
    }

    // What the kill left besides the workspace files goes at the next start.
    remove_abandoned_save_files(dir);
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().extension(), ".tdb") << entry.path().filename() << " was left behind";
    }
  }
  RecordProperty("workspace_files", files);
  RecordProperty("temporary_files_left", temporaries);
}

}  // namespace
}  // namespace tavin
