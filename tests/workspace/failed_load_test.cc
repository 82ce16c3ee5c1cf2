// Loads that fail by throwing, as running out of memory does: the command
// answers an error, the open workspace stays open and unchanged, and the
// data lock stays usable for the next command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "support/command_fixture.h"
#include "support/failing_allocations.h"
#include "workspace/container.h"
#include "workspace/workspace_json.h"

namespace tavin::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const Workspace kShop = {{"items", TdbTable{{{"id", "INT", "", "AUTO_INCREMENT"}}, {Row{{"id", "1"}}}}}};

void write_workspace(const fs::path& path, const Workspace& workspace) {
  Result<std::string> sealed = encrypt_data(workspace_to_json(workspace));
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  write_file(path, *sealed);
}

struct OpenCommand {
  const char* name;
  json args;
};

class FailedLoad : public CommandTest {
 protected:
  // What a failed load must leave as it was.
  std::tuple<std::string, Workspace, std::vector<std::string>> open_state() {
    return with_data([](AppData& data) {
      return std::tuple(data.workspace.filename, data.workspace.tables, data.audit_log.lines());
    });
  }

  // Opens `file` through both open commands, each failing with an answer
  // that `answer` matches; after each the lock works, the open workspace is
  // still "keep" with kShop and the next command answers.
  void expect_each_open_fails_harmlessly(const fs::path& file, std::size_t fail_allocations_from,
                                         const ::testing::Matcher<std::string>& answer = ::testing::_) {
    open_workspace("keep", kShop);
    const std::string keep_bytes = read_file(data_dir() / "keep.tdb");
    app.choices.push_back({DialogChoice::Kind::kPath, file});
    const OpenCommand commands[] = {
        {"select_db_command", {{"filename", file.stem().string()}}},
        {"browse_and_open_db_command", json::object()},
    };
    for (const OpenCommand& c : commands) {
      SCOPED_TRACE(c.name);
      const auto before = open_state();
      std::string error;
      {
        FailingAllocations refuse(fail_allocations_from);
        error = err(c.name, c.args);
      }
      EXPECT_THAT(error, answer);
      // An unusable lock would end the process at the next command.
      ASSERT_TRUE(state().data.lock_if_usable().has_value());
      EXPECT_EQ(open_state(), before);
      const json snapshot = ok("get_ui_data_command");
      EXPECT_EQ(snapshot["current_db"], data_path("keep.tdb"));
      EXPECT_EQ(snapshot["tables_json"], workspace_to_json(kShop));
    }
    EXPECT_EQ(read_file(data_dir() / "keep.tdb"), keep_bytes);
  }
};

TEST_F(FailedLoad, OutOfMemoryWhileLoadingLeavesTheOpenWorkspaceAndAUsableLock) {
  // Any load of this file needs at least one allocation of its size.
  const Workspace big = {{"big", TdbTable{{}, {Row{{"blob", std::string(std::size_t{1} << 20, 'x')}}}}}};
  write_workspace(data_dir() / "big.tdb", big);
  const std::string big_bytes = read_file(data_dir() / "big.tdb");
  expect_each_open_fails_harmlessly(data_dir() / "big.tdb", std::size_t{256} << 10);
  if (HasFatalFailure()) return;

  EXPECT_EQ(read_file(data_dir() / "big.tdb"), big_bytes);
  // With the memory to hold it, the same file opens.
  ok("select_db_command", {{"filename", "big"}});
  EXPECT_EQ(tables(), big);
}

TEST_F(FailedLoad, OutOfMemoryWhileReadingTheRowsSaysTheFileIsTooLarge) {
  // Many empty rows: the file reads into a buffer of its own size, while
  // the list of its rows takes several times that.
  const Workspace many = {{"many", TdbTable{{}, TableRows(std::vector<Row>(200000))}}};
  const fs::path file = data_dir() / "many.tdb";
  write_workspace(file, many);
  const std::size_t file_size = static_cast<std::size_t>(fs::file_size(file));
  expect_each_open_fails_harmlessly(file, 2 * file_size,
                                    "Not enough memory to open " + path_to_text(file) +
                                        ": the file is too large for the memory available.");
  if (HasFatalFailure()) return;

  ok("select_db_command", {{"filename", "many"}});
  EXPECT_EQ(tables(), many);
}

TEST_F(FailedLoad, SparseFileOfFortyGibibytesIsAnErrorAndTheNextCommandWorks) {
  const fs::path huge = data_dir() / "huge.tdb";
  std::ofstream(huge).close();
  fs::resize_file(huge, std::uintmax_t{40} << 30);
  expect_each_open_fails_harmlessly(huge, kMoreThanAnyTestNeeds);
  EXPECT_EQ(fs::file_size(huge), std::uintmax_t{40} << 30);
}

}  // namespace
}  // namespace tavin::testing
