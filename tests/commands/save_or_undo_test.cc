// The one save-or-undo step every changing command goes through: what it
// keeps, what it puts back, what it answers, and that it never leaves the
// data lock held or unusable on the way out.
#include "commands/save_or_undo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <new>
#include <optional>
#include <string>

#include "commands/app_state.h"
#include "commands/out_of_memory.h"
#include "support/temp_dir.h"
#include "workspace/container.h"
#include "workspace/workspace_json.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

enum class Step { kRefuse, kRunOutAfterChange, kRunOutBeforeChange, kChange };

TEST(SaveWorkspaceOrUndo, KeepsOnlyASavedChangeAndAnswersEachWayOut) {
  struct Case {
    const char* what;
    Step step;
    bool savable;
    std::optional<std::string> answer;  // nothing: a success
    bool kept;
    int undos;
  };
  const Case cases[] = {
      {"saved", Step::kChange, true, std::nullopt, true, 0},
      {"refused before any change", Step::kRefuse, true, "refused", false, 0},
      {"save fails", Step::kChange, false, "Failed to create database directory: Not a directory (os error 20)", false,
       1},
      {"memory runs out after the change", Step::kRunOutAfterChange, true,
       "Not enough memory to add 'x': nothing was changed.", false, 1},
      {"memory runs out before the change", Step::kRunOutBeforeChange, true,
       "Not enough memory to add 'x': nothing was changed.", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::write_file(dir / "plain", "x");
    AppState state{AppData{}};
    const std::string file = ((c.savable ? dir.path() : dir / "plain") / "w.tdb").string();
    state.data.lock()->workspace.filename = file;

    auto held = state.data.lock();
    bool added = false;
    int undos = 0;
    ::testing::internal::CaptureStdout();
    const Status answer = save_workspace_or_undo(
        held,
        [&]() -> Status {
          if (c.step == Step::kRefuse) return make_error("refused");
          if (c.step == Step::kRunOutBeforeChange) throw std::bad_alloc();
          held->workspace.tables.try_emplace("x");
          added = true;
          if (c.step == Step::kRunOutAfterChange) throw std::bad_alloc();
          return ok_status();
        },
        [&] {
          ++undos;
          if (added) held->workspace.tables.erase("x");
        },
        [] { return not_enough_memory_text("add 'x'"); });
    ::testing::internal::GetCapturedStdout();
    const bool ran_out = c.step == Step::kRunOutAfterChange || c.step == Step::kRunOutBeforeChange;
    // Running out lets go of the lock before the answer; otherwise the
    // body still holds it for what follows a saved change.
    if (ran_out) {
      auto probe = std::async(std::launch::async, [&] { return state.data.lock_if_usable().has_value(); });
      ASSERT_EQ(probe.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the lock is still held";
    }
    held.release();

    EXPECT_EQ(answer.ok(), !c.answer.has_value());
    if (c.answer) {
      EXPECT_EQ(answer.error(), *c.answer);
    }
    EXPECT_EQ(undos, c.undos);
    ASSERT_TRUE(state.data.lock_if_usable().has_value());
    EXPECT_EQ(state.data.lock()->workspace.tables.contains("x"), c.kept);
    std::error_code ec;
    EXPECT_EQ(fs::exists(file, ec), c.step == Step::kChange && c.savable) << "only a saved change is on disk";
    if (c.kept) {
      EXPECT_EQ(decrypt_data(testing::read_file(file)).value(), workspace_to_json(state.data.lock()->workspace.tables));
    }
  }
}

// A failed save undoes the change; when memory runs out inside that undo,
// the way out for running out of memory must not undo it a second time (an
// undo need not be safe to repeat: it may remove the last column again).
TEST(SaveWorkspaceOrUndo, AnUndoThatRunsOutOfMemoryRunsOnce) {
  TempDir dir;
  testing::write_file(dir / "plain", "x");
  AppState state{AppData{}};
  state.data.lock()->workspace.filename = (dir / "plain" / "w.tdb").string();  // cannot be saved

  auto held = state.data.lock();
  int undos = 0;
  ::testing::internal::CaptureStdout();
  const Status answer = save_workspace_or_undo(
      held,
      [&]() -> Status {
        held->workspace.tables.try_emplace("x");
        return ok_status();
      },
      [&] {
        ++undos;
        held->workspace.tables.erase("x");
        if (undos == 1) throw std::bad_alloc();  // after its work, as an audit note or a copy might
      },
      [] { return not_enough_memory_text("add 'x'"); });
  ::testing::internal::GetCapturedStdout();
  held.release();

  EXPECT_EQ(undos, 1);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Not enough memory to add 'x': nothing was changed.");
  ASSERT_TRUE(state.data.lock_if_usable().has_value());
  EXPECT_FALSE(state.data.lock()->workspace.tables.contains("x"));
}

TEST(SaveAccountsOrUndo, PutsTheAccountsBackWhenTheStoreCannotBeWritten) {
  TempDir dir;
  testing::write_file(dir / "plain", "x");
  AppState state{AppData{}};
  state.data.lock()->accounts.store_path = dir / "plain" / "users.tdb";
  auto held = state.data.lock();
  const Status answer = save_accounts_or_undo(
      held,
      [&] {
        held->accounts.users.emplace("ann", TdbUser{"ann", "h", "user"});
        return ok_status();
      },
      [&] { held->accounts.users.erase("ann"); });
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Failed to create user data directory: Not a directory (os error 20)");
  EXPECT_TRUE(held->accounts.users.empty());
}

}  // namespace
}  // namespace tavin
