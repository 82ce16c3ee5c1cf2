/*
 * Checks two file-backed test hooks. One is a queue of dialog answers, one per line, which
 * take_queued_dialog_answer uses up from the front. The other is a host event record that
 * record_host_event appends to, one line per event.
 */
#include "host/test_hooks.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tavin::host {
namespace {

using tavin::testing::read_file;
using tavin::testing::TempDir;
using tavin::testing::write_file;

TEST(TestHooksTest, QueuedDialogAnswersAreTakenInOrder) {
  TempDir dir;
  const auto queue = dir / "answers";
  // Holds three answers, each ended by a newline: a path, an empty line, and a line that is not a
  // path. The expectations read the empty line as a cancel.
  write_file(queue, "/data/one.tdb\n\n\x01\n");
  DialogChoice first = take_queued_dialog_answer(queue);
  EXPECT_EQ(first.kind, DialogChoice::Kind::kPath);
  EXPECT_EQ(first.path, "/data/one.tdb");
  EXPECT_EQ(take_queued_dialog_answer(queue).kind, DialogChoice::Kind::kCancelled);
  EXPECT_EQ(take_queued_dialog_answer(queue).kind, DialogChoice::Kind::kNotAPath);
  // A queue that has been used up, like a file that does not exist, answers with a cancel.
  EXPECT_EQ(take_queued_dialog_answer(queue).kind, DialogChoice::Kind::kCancelled);
  EXPECT_EQ(take_queued_dialog_answer(dir / "absent").kind, DialogChoice::Kind::kCancelled);
}

TEST(TestHooksTest, HostRecordKeepsEventsInOrder) {
  TempDir dir;
  const auto record = dir / "record";
  ASSERT_TRUE(record_host_event(record, "command {\"cmd\":\"logout_command\"}").ok());
  ASSERT_TRUE(record_host_event(record, "refused blob:tavindb://app/1").ok());
  EXPECT_EQ(read_file(record), "command {\"cmd\":\"logout_command\"}\nrefused blob:tavindb://app/1\n");
  // When the record's folder does not exist, recording reports a failure.
  EXPECT_FALSE(record_host_event(dir / "missing" / "record", "x").ok());
}

}  // namespace
}  // namespace tavin::host
