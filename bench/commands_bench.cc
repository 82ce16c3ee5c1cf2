// What the busiest commands cost beside the work they cannot avoid: an
// insert or update through the dispatcher against one save of the same
// workspace, a refresh against one JSON writing of it. The ratios are
// printed after the table.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "interleaved_flags.h"
#include "commands/dispatcher.h"
#include "workspace/database.h"
#include "support/fake_host.h"
#include "workspace/workspace_json.h"
#include "workspace/workspace_names.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;

using testing::NoApp;
using NoWindow = testing::IdleWindow;

// A private folder for the run (in memory when the system has one, so the
// disk's flush times do not drown the figures), with the key and the XDG
// folders pointed into it.
const fs::path& bench_dir() {
  static const fs::path dir = [] {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "tavin-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path made = pattern;
    ::setenv("HOME", made.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (made / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (made / "config").c_str(), 1);
    ::setenv("TAVIN_ENCRYPTION_KEY", "benchmark-file-key", 1);
    return made;
  }();
  return dir;
}

Workspace make_workspace(std::size_t rows) {
  TdbTable table;
  table.columns = {{"id", "INT", "11", "AUTO_INCREMENT"},
                   {"name", "VARCHAR", "64", "NOT_NULL"},
                   {"email", "VARCHAR", "128", ""},
                   {"status", "VARCHAR", "16", "DEFAULT=new"},
                   {"note", "TEXT", "", ""}};
  table.rows.reserve(rows);
  for (std::size_t i = 1; i <= rows; ++i) {
    const std::string n = std::to_string(i);
    table.rows.push_back(Row{{"id", n},
                             {"name", "Customer " + n},
                             {"email", "customer" + n + "@example.com"},
                             {"status", i % 3 ? "active" : "new"},
                             {"note", "Line one \"quoted\"\nline two, row " + n}});
  }
  return Workspace{{"customers", std::move(table)}, {"empty", TdbTable{}}};
}

// One open, saved workspace of `rows` rows and an admin session, per size.
struct World {
  std::unique_ptr<AppState> state;
  NoApp app;
  NoWindow window;

  explicit World(std::size_t rows) {
    const fs::path dir = bench_dir() / ("rows-" + std::to_string(rows));
    fs::create_directories(dir);
    Result<TavinDatabase> db = TavinDatabase::create("", dir, dir / kUsersStoreFileName);
    if (!db.ok()) std::abort();
    state = std::make_unique<AppState>(std::move(db).value());
    auto locked = state->db.lock();
    locked->filename = (dir / "bench.tdb").string();
    locked->tables = make_workspace(rows);
    if (!locked->save_tdb_format().ok()) std::abort();
    locked.release();
    **state->session.lock_if_usable() = AuthenticatedSession{"bench", "admin"};
  }

  CommandReply dispatch(std::string_view name, std::string_view args) {
    CommandContext context{*state, app, window};
    std::optional<CommandReply> reply = dispatch_command(context, name, args);
    if (!reply || !reply->ok) {
      std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(name.size()), name.data(),
                   reply ? reply->payload.c_str() : "no such command");
      std::abort();
    }
    return std::move(*reply);
  }
};

World& world(std::size_t rows) {
  static std::map<std::size_t, std::unique_ptr<World>> worlds;
  auto& slot = worlds[rows];
  if (!slot) slot = std::make_unique<World>(rows);
  return *slot;
}

// Progress lines would flood the terminal: one per save.
struct QuietStdout {
  QuietStdout() { std::fflush(stdout), saved = ::dup(1), std::freopen("/dev/null", "w", stdout); }
  ~QuietStdout() { std::fflush(stdout), ::dup2(saved, 1), ::close(saved); }
  int saved;
};

void BM_SaveAlone(benchmark::State& s) {
  QuietStdout quiet;
  World& w = world(s.range(0));
  for (auto _ : s) {
    auto db = w.state->db.lock();
    if (!db->save_tdb_format().ok()) std::abort();
  }
}

void BM_InsertRowCommand(benchmark::State& s) {
  World& w = world(s.range(0));
  QuietStdout quiet;
  const std::string args = nlohmann::json{
      {"table", "customers"},
      {"data", R"({"name":"New customer","email":"new@example.com","note":"Line one \"quoted\"\nline two"})"}}.dump();
  for (auto _ : s) {
    benchmark::DoNotOptimize(w.dispatch("insert_row_command", args));
    s.PauseTiming();  // keep the workspace at its size
    w.state->db.lock()->tables.at("customers").rows.pop_back();
    s.ResumeTiming();
  }
}

void BM_UpdateRowCommand(benchmark::State& s) {
  World& w = world(s.range(0));
  QuietStdout quiet;
  const std::string args = nlohmann::json{
      {"table", "customers"},
      {"index", s.range(0) / 2},
      {"data",
       R"({"id":"7","name":"Changed","email":"changed@example.com","status":"active","note":"Line one \"quoted\"\nline two"})"}}.dump();
  for (auto _ : s) benchmark::DoNotOptimize(w.dispatch("update_row_command", args));
}

void BM_WorkspaceToJsonAlone(benchmark::State& s) {
  World& w = world(s.range(0));
  auto db = w.state->db.lock();
  for (auto _ : s) benchmark::DoNotOptimize(workspace_to_json(db->tables));
}

void BM_GetUiDataCommand(benchmark::State& s) {
  World& w = world(s.range(0));
  for (auto _ : s) benchmark::DoNotOptimize(w.dispatch("get_ui_data_command", "{}"));
}

// The fastest of the repetitions: other work on the machine only ever adds
// time, so the least is the figure that compares.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

#define SIZES \
  ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest)
BENCHMARK(BM_SaveAlone) SIZES;
BENCHMARK(BM_InsertRowCommand) SIZES;
BENCHMARK(BM_UpdateRowCommand) SIZES;
BENCHMARK(BM_WorkspaceToJsonAlone) SIZES;
BENCHMARK(BM_GetUiDataCommand) SIZES;

// Prints the table as usual and keeps each benchmark's time per iteration:
// that of its run, or with repetitions the fastest of them.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;  // "BM_SaveAlone/1000/real_time" -> time per iteration
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
      if (run.iterations > 0) seconds[run.run_name.str()] = run.real_accumulated_time / run.iterations;
    }
  }
};

void print_ratios(const RatioReporter& reporter) {
  const auto time = [&](const std::string& bench, int rows) {
    const auto it = reporter.seconds.find(bench + "/" + std::to_string(rows) + "/real_time");
    return it == reporter.seconds.end() ? 0.0 : it->second;
  };
  std::printf("\nratios (target: at most 1.20)\n");
  for (int rows : {1000, 10000, 100000}) {
    const double save = time("BM_SaveAlone", rows);
    const double json = time("BM_WorkspaceToJsonAlone", rows);
    if (save > 0 && time("BM_InsertRowCommand", rows) > 0) {
      std::printf("  %6d rows  insert_row_command / save_tdb_format      %.2f\n", rows,
                  time("BM_InsertRowCommand", rows) / save);
    }
    if (save > 0 && time("BM_UpdateRowCommand", rows) > 0) {
      std::printf("  %6d rows  update_row_command / save_tdb_format      %.2f\n", rows,
                  time("BM_UpdateRowCommand", rows) / save);
    }
    if (json > 0 && time("BM_GetUiDataCommand", rows) > 0) {
      std::printf("  %6d rows  get_ui_data_command / workspace_to_json   %.2f\n", rows,
                  time("BM_GetUiDataCommand", rows) / json);
    }
  }
}

}  // namespace
}  // namespace tavin

int main(int argc, char** argv) {
  tavin::bench_dir();
  // Each pair is compared by its fastest runs.
  if (!tavin::initialize_interleaved(argc, argv, 5)) return 1;
  tavin::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  tavin::print_ratios(reporter);
  std::error_code ec;
  std::filesystem::remove_all(tavin::bench_dir(), ec);
  return 0;
}
