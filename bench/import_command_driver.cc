// One whole dump import, for the import command benchmark, which runs this
// program once per measurement so that the peak memory it reads is that of
// the import alone:
//
//   import_command_driver DUMP FOLDER
//
// Opens an empty workspace FOLDER/data/imported.tdb with an admin session,
// then runs import_mysql_command through the command table with an open
// dialog that answers DUMP, from the call to its reply. Prints one line:
//
//   import_command_driver: command_ms=... reply_bytes=... rows=... maxrss_kb=... saved=PATH
//
// and ends with status 0 only when the command answered a snapshot.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "disk_folder.h"
#include "commands/dispatcher.h"
#include "workspace/workspace_names.h"
#include "quiet_stdout.h"
#include "doubles/fake_host.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;

// The user picks the dump in the open dialog.
class DumpDialog : public AppHandle {
 public:
  DumpDialog(fs::path dump, fs::path data) : dump_(std::move(dump)), data_(std::move(data)) {}
  DialogChoice open_file_dialog(const FileFilter&) override { return {DialogChoice::Kind::kPath, dump_}; }
  Result<fs::path> app_data_dir() override { return data_; }

 private:
  fs::path dump_;
  fs::path data_;
};

int run(const fs::path& dump, const fs::path& folder) {
  bench::use_as_home(folder);
  const fs::path data = folder / "data";
  fs::create_directories(data);
  Result<AppData> opened = open_app_data("", data);
  if (!opened.ok()) {
    std::fprintf(stderr, "import_command_driver: %s\n", opened.error().c_str());
    return 1;
  }
  AppState state(std::move(opened).value());
  const std::string saved = (data / "imported.tdb").string();
  state.data.lock()->workspace.filename = saved;
  **state.session.lock_if_usable() = AuthenticatedSession{"bench", "admin"};

  DumpDialog app(dump, data);
  testing::IdleWindow window;
  CommandContext context{state, app, window};
  const nlohmann::json args = {{"activeTable", ""}};

  std::optional<CommandReply> reply;
  std::chrono::steady_clock::duration took{};
  {
    bench::QuietStdout quiet;  // the save's progress line
    const auto start = std::chrono::steady_clock::now();
    reply = dispatch_command(context, "import_mysql_command", args.dump());
    took = std::chrono::steady_clock::now() - start;
  }
  if (!reply || !reply->ok) {
    std::fprintf(stderr, "import_command_driver: import failed: %s\n", reply ? reply->payload.c_str() : "no command");
    return 1;
  }
  std::size_t rows = 0;
  {
    auto locked = state.data.lock();
    for (const auto& [name, table] : locked->workspace.tables) rows += table.rows.size();
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("import_command_driver: command_ms=%.1f reply_bytes=%zu rows=%zu maxrss_kb=%ld saved=%s\n",
              std::chrono::duration<double, std::milli>(took).count(), reply->payload.size(), rows, usage.ru_maxrss,
              saved.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace tavin

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: import_command_driver DUMP FOLDER\n");
    return 2;
  }
  const int status = tavin::run(argv[1], argv[2]);
  // Freeing a million rows is no part of the import.
  std::fflush(nullptr);
  ::_exit(status);
}
