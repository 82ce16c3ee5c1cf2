// Kills a process in the middle of saving, over and over, and checks that
// the workspace file always opens to a whole workspace it had saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>

#include "support/temp_dir.h"
#include "workspace/database.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRowsPerStep = 40;

std::string payload_for(std::size_t i) { return std::string(60 + i % 90, static_cast<char>('a' + i % 26)); }

// State k: "meta" says k, "rows" holds rows 0 .. k*kRowsPerStep-1.
void grow_to(Workspace& ws, std::size_t k) {
  TdbTable& rows = ws["rows"];
  rows.columns = {{"id", "INT", "11", "AUTO_INCREMENT"}, {"payload", "TEXT", "", ""}};
  for (std::size_t i = rows.rows.size(); i < k * kRowsPerStep; ++i) {
    rows.rows.push_back(Row{{"id", std::to_string(i)}, {"payload", payload_for(i)}});
  }
  TdbTable& meta = ws["meta"];
  meta.columns = {{"count", "INT", "", ""}};
  meta.rows = {Row{{"count", std::to_string(k)}}};
}

// The state a loaded workspace is, or nothing when it is no state at all.
std::optional<std::size_t> state_of(const Workspace& ws) {
  if (ws.size() != 2 || !ws.contains("meta") || !ws.contains("rows")) return std::nullopt;
  const TdbTable& meta = ws.find("meta")->second;
  if (meta.rows.size() != 1 || !meta.rows[0].find("count")) return std::nullopt;
  const std::size_t k = std::stoul(*meta.rows[0].find("count"));
  Workspace expected;
  grow_to(expected, k);
  if (ws != expected) return std::nullopt;
  return k;
}

// Saves states from+1, from+2, ... of `file` until killed, writing one byte
// to `progress` after each save that returned.
[[noreturn]] void keep_saving(const fs::path& file, std::size_t from, int progress) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int devnull = ::open("/dev/null", O_WRONLY);
  if (devnull >= 0) ::dup2(devnull, STDOUT_FILENO);  // the save's progress lines
  // Opened first, as a program would: a save replaces only the file read.
  TavinDatabase db;
  db.filename = file.string();
  if (!db.load_tdb_format().ok()) ::_exit(5);
  grow_to(db.tables, from);
  for (std::size_t k = from + 1; k < from + 10000; ++k) {
    grow_to(db.tables, k);
    if (!db.save_tdb_format().ok()) ::_exit(3);
    const char done = 1;
    if (::write(progress, &done, 1) != 1) ::_exit(4);
  }
  ::_exit(0);
}

TEST(SaveCrashTest, KilledSavesNeverLeaveATornFile) {
  testing::TempDir dir;
  const fs::path file = dir / "crash.tdb";
  {
    TavinDatabase db;
    db.filename = file.string();
    grow_to(db.tables, 0);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(db.save_tdb_format().ok());
    ::testing::internal::GetCapturedStdout();
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 6000);

  std::size_t on_disk = 0;
  int torn_temporaries = 0;
  for (int round = 0; round < 40; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      keep_saving(file, on_disk, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);

    // Let at least one save complete, then strike at a random moment.
    pollfd ready{pipe_fds[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, 10000);
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(polled, 1) << "the saving process made no progress";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process failed with " << WEXITSTATUS(status);

    std::size_t saves = 0;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) saves += static_cast<std::size_t>(n);
    ::close(pipe_fds[0]);

    TavinDatabase loaded;
    loaded.filename = file.string();
    ::testing::internal::CaptureStdout();
    const Status opened = loaded.load_tdb_format();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened.ok()) << "round " << round << ": " << opened.error();
    const std::optional<std::size_t> state = state_of(loaded.tables);
    ASSERT_TRUE(state.has_value()) << "round " << round << ": not a workspace the saver wrote";
    // Every reported save stands; the one under way may have landed too.
    EXPECT_TRUE(*state == on_disk + saves || *state == on_disk + saves + 1)
        << "round " << round << ": state " << *state << " after " << saves << " saves from " << on_disk;
    on_disk = *state;

    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path() != file) {
        ++torn_temporaries;
        fs::remove(entry.path());
      }
    }
  }
  RecordProperty("final_state", static_cast<int>(on_disk));
  RecordProperty("killed_mid_write", torn_temporaries);
}

}  // namespace
}  // namespace tavin
