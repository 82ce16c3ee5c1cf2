// The command harness under a file-size limit: a save past the limit fails
// and rolls back like any failed save, and the program goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "workspace/container.h"
#include "workspace/workspace_json.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Used as both the soft and the hard RLIMIT_FSIZE of the harness, in bytes. The test's value is
// twice this, so a database holding it cannot be written under the limit, while the four earlier
// replies must still be ok.
constexpr rlim_t kFileSizeLimit = 4096;

// The harness program sits in the build folder, one level above the tests.
fs::path harness_path() {
  // /proc/self/exe names the running test binary; the first parent_path drops its file name and
  // the second its folder. This lookup works only on Linux.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tavindb-ipc-harness";
}

// A failed pipe leaves status at 0 and answers empty, so the test then fails on the answer count
// rather than on the exit checks.
struct HarnessRun {
  int status = 0;
  // Lines on stdout that do not start with '{' are skipped. A line that does start with '{' but is
  // not valid JSON makes json::parse throw.
  std::vector<json> answers;  // the lines that start with '{'
};

// Runs the harness on `requests` with RLIMIT_FSIZE set and SIGXFSZ at its
// default action, as a program started under `prlimit --fsize` gets it.
HarnessRun run_harness_limited(const TempDir& temp, const std::vector<json>& requests) {
  // The requests go to the child through a file on its stdin, so the parent only ever reads from
  // the child and cannot deadlock against a full pipe.
  std::string input;
  for (const json& request : requests) input += request.dump() + "\n";
  write_file(temp / "requests", input);
  // These four strings form the child's whole environment, so its home, data and config folders
  // all lie inside the temp dir.
  const std::string home = "HOME=" + temp.path().string();
  const std::string data = "XDG_DATA_HOME=" + (temp / "data").string();
  const std::string config = "XDG_CONFIG_HOME=" + (temp / "config").string();
  const std::string key = std::string("TAVIN_ENCRYPTION_KEY=") + testing::kTestFileKey;
  const std::string program = harness_path().string();

  HarnessRun run;
  int out[2];
  if (::pipe(out) != 0) return run;
  // Flushing stdio before fork stops output that is still buffered from being written once by the
  // parent and again by the child.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  // Every string is built before fork, so the child only opens files, duplicates descriptors, sets
  // the limit and execs. Exit codes 120, 121 and 122 tell which of these steps failed.
  if (child == 0) {
    const int in = ::open((temp / "requests").c_str(), O_RDONLY);
    const int err = ::open((temp / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0) ::_exit(120);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::close(out[0]);
    ::signal(SIGXFSZ, SIG_DFL);
    // With SIGXFSZ at its default action, a write past the limit ends the process with that signal
    // unless the harness blocks or ignores it. The WIFEXITED check below reports such a death
    // along with its signal number.
    const rlimit limit{kFileSizeLimit, kFileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(121);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* const envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>(data.c_str()),
                          const_cast<char*>(config.c_str()), const_cast<char*>(key.c_str()), nullptr};
    ::execve(program.c_str(), argv, envp);
    ::_exit(122);
  }
  ::close(out[1]);
  // EOF arrives only once every write end of the pipe is closed, which is why the parent closes
  // out[1] before it reads.
  std::string output;
  char buffer[4096];
  // A return of 0 means EOF. EINTR retries the read, and any other error stops reading and keeps
  // the output read so far.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  ::waitpid(child, &run.status, 0);
  // Splits the output at each '\n'. A last line without a newline runs to the end of the output,
  // and end + 1 then moves pos past size, which ends the loop.
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(pos, end - pos);
    if (line.starts_with('{')) run.answers.push_back(json::parse(line));
    pos = end + 1;
  }
  return run;
}

// Builds one request in the form {"cmd": name, "args": args}.
json command(std::string_view name, json args) { return {{"cmd", name}, {"args", std::move(args)}}; }

TEST(FileSizeLimit, ASavePastTheLimitFailsWithFileTooLargeAndRollsBack) {
  ASSERT_TRUE(fs::exists(harness_path())) << "build the tavindb-ipc-harness target first: " << harness_path();
  TempDir temp;
  const fs::path folder = temp / "data" / "ambervalesoft.tavindb";
  // Holds 8192 'x' characters, twice the file-size limit.
  const std::string big_value(2 * kFileSizeLimit, 'x');
  const HarnessRun run = run_harness_limited(
      temp, {command("initialize_root_account_command", {{"username", "root"}, {"password", "pw"}}),
             command("select_db_command", {{"filename", "big"}}),
             command("create_table_command", {{"tableName", "t"}}),
             command("add_column_command",
                     {{"table", "t"}, {"name", "v"}, {"colType", "TEXT"}, {"length", ""}, {"attribute", "NONE"}}),
             command("insert_row_command", {{"table", "t"}, {"data", json{{"v", big_value}}.dump()}}),
             command("get_ui_data_command", json::object())});

  // This text is filled in only on a signal death, so the failure message can name the signal.
  const std::string ending =
      WIFSIGNALED(run.status) ? "killed by signal " + std::to_string(WTERMSIG(run.status)) : std::string();
  ASSERT_TRUE(WIFEXITED(run.status)) << ending << "\n" << read_file(temp / "stderr");
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << read_file(temp / "stderr");
  // There is one answer for each of the six requests; the first four are setup steps that must
  // succeed.
  ASSERT_EQ(run.answers.size(), 6u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(run.answers[i].contains("ok")) << run.answers[i];

  const std::string file = path_to_text(folder / "big.tdb");
  // The insert's save is refused with the OS error text of the write that passed the limit, and
  // the file's path is quoted in it.
  EXPECT_EQ(run.answers[4], json({{"err", "Failed to save database " + file + ": File too large (os error 27)"}}));
  // Table t keeps its column but has no row, so the insert was taken back in memory.
  const Workspace saved = {{"t", TdbTable{{{"v", "TEXT", "", "NONE"}}, {}}}};
  EXPECT_EQ(run.answers[5]["ok"]["tables_json"], workspace_to_json(saved));
  // The file on disk still decrypts to the workspace without the row, so the failed save left the
  // last good file in place.
  EXPECT_EQ(decrypt_data(read_file(folder / "big.tdb")).value(), workspace_to_json(saved));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // The folder holds only these three names, so the failed save left no other file behind.
  EXPECT_EQ(names, (std::vector<std::string>{"big.tdb", "tavindb.lock", "users.tdb"}));
}

}  // namespace
}  // namespace tavin
