// What importing 1 000 rows into an open 1 000 000-row workspace costs, its
// reply included, beside the save of that workspace that the import must
// do: no copy of the workspace is taken for an undo, so the two should be
// near. A small timing program: the cases run in a shuffled order in every
// round, on a real disk folder, and the median and the fastest of the
// rounds are printed.
//
//   import_into_open_bench [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commands/import_command.h"
#include "customer_workspace.h"
#include "disk_folder.h"
#include "doubles/fake_host.h"
#include "workspace/workspace_names.h"
#include "workspace/workspace_state.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;

const fs::path& bench_dir() {
  static const fs::path dir = bench::make_disk_home("tavin-import-open-bench");
  return dir;
}

void fail(const char* what) {
  std::fprintf(stderr, "import_into_open_bench: %s failed\n", what);
  std::exit(1);
}

// The dialog answers the dump file every time.
class DumpDialog : public testing::NoApp {
 public:
  explicit DumpDialog(fs::path dump) : dump_(std::move(dump)) {}
  DialogChoice open_file_dialog(const FileFilter&) override { return DialogChoice{DialogChoice::Kind::kPath, dump_}; }

 private:
  fs::path dump_;
};

struct Case {
  std::string name;
  std::function<void()> run;
  std::vector<double> ms;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int run(int rounds) {
  const fs::path dir = bench_dir();
  std::printf("folder %s, %d rounds\n", dir.c_str(), rounds);
  std::vector<Case> cases;

  // The import: 1 000 rows into the open 1 000 000-row workspace.
  const fs::path dump = dir / "rows.sql";
  {
    std::ofstream out(dump);
    out << "INSERT INTO customers (name, note) VALUES ";
    for (int i = 0; i < 1000; ++i) out << (i ? "," : "") << "('Imported " << i << "','row " << i << "')";
    out << ";\n";
  }
  Result<AppData> opened = open_app_data("", dir);
  if (!opened.ok()) fail("state");
  AppState state(std::move(opened).value());
  {
    auto data = state.data.lock();
    data->workspace.filename = (dir / "import.tdb").string();
    data->workspace.tables = bench::make_customer_workspace(1'000'000);
  }
  DumpDialog dialog(dump);
  cases.push_back({"save_to_file of it", [&] {
                     if (!state.data.lock()->workspace.save_to_file().ok()) fail("save");
                   }, {}});
  cases.push_back({"import 1000 rows into 1M", [&] {
                     Result<Snapshot> reply = import_mysql_command(dialog, state, "customers");
                     if (!reply.ok()) fail("import");
                     std::string text = to_json(std::move(reply).value());
                     if (text.empty()) fail("reply");
                   }, {}});

  // Progress lines of the saves go to /dev/null.
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  const int devnull = ::open("/dev/null", O_WRONLY);
  std::mt19937 rng(42);
  std::vector<std::size_t> order(cases.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    std::shuffle(order.begin(), order.end(), rng);
    for (const std::size_t i : order) {
      std::cout.flush();
      ::dup2(devnull, STDOUT_FILENO);
      const auto start = std::chrono::steady_clock::now();
      cases[i].run();
      const auto elapsed = std::chrono::steady_clock::now() - start;
      std::cout.flush();
      ::dup2(saved_stdout, STDOUT_FILENO);
      if (round > 0) cases[i].ms.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    }
  }
  for (const Case& c : cases) {
    std::printf("%-26s median %9.1f ms   fastest %9.1f ms\n", c.name.c_str(), median(c.ms),
                *std::min_element(c.ms.begin(), c.ms.end()));
  }
  std::printf("import / save: %.2f (fastest)\n", *std::min_element(cases[1].ms.begin(), cases[1].ms.end()) /
                                                  *std::min_element(cases[0].ms.begin(), cases[0].ms.end()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

}  // namespace
}  // namespace tavin

int main(int argc, char** argv) { return tavin::run(argc > 1 ? std::atoi(argv[1]) : 5); }
