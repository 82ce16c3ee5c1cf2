// Kills a process in the middle of saving, over and over, and checks that
// the workspace file always opens to a whole workspace it had saved.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "support/child.h"
#include "support/temp_dir.h"
#include "workspace/workspace_state.h"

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

// Saves states from+1, from+2, ... of `file` until killed, calling `saved`
// after each save that returned; answers the exit status of a failure.
int keep_saving(const fs::path& file, std::size_t from, const std::function<void()>& saved) {
  // Opened first, as a program would: a save replaces only the file read.
  WorkspaceState workspace;
  workspace.filename = file.string();
  AuditLog log;
  if (!workspace.load_from_file(log).ok()) return 5;
  grow_to(workspace.tables, from);
  for (std::size_t k = from + 1; k < from + 10000; ++k) {
    grow_to(workspace.tables, k);
    if (!workspace.save_to_file().ok()) return 3;
    saved();
  }
  return 0;
}

TEST(SaveCrashTest, KilledSavesNeverLeaveATornFile) {
  testing::TempDir dir;
  const fs::path file = dir / "crash.tdb";
  {
    WorkspaceState workspace;
    workspace.filename = file.string();
    grow_to(workspace.tables, 0);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(workspace.save_to_file().ok());
    ::testing::internal::GetCapturedStdout();
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 6000);

  std::size_t on_disk = 0;
  int torn_temporaries = 0;
  for (int round = 0; round < 40; ++round) {
    // At least one save completes before the kill, at a random moment.
    const testing::KilledWork run = testing::kill_mid_work(
        [&](const std::function<void()>& saved) { return keep_saving(file, on_disk, saved); },
        std::chrono::microseconds(delay_us(rng)));
    ASSERT_TRUE(run.started) << "no saving process";
    ASSERT_FALSE(run.stalled) << "the saving process made no progress";
    ASSERT_TRUE(run.killed) << "the saving process failed with " << run.exit_status;
    const std::size_t saves = run.steps;

    WorkspaceState loaded;
    loaded.filename = file.string();
    AuditLog log;
    ::testing::internal::CaptureStdout();
    const Status opened = loaded.load_from_file(log);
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
