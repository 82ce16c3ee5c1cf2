// What the busiest commands cost beside the work they cannot avoid, for
// workspaces of 1 000 to 1 000 000 rows in a folder on a real disk: an
// insert or update through the dispatcher, and a table created as the page
// asks for it (its snapshot in the page's form), against one save of the
// same workspace, a refresh against one JSON writing of it. Each figure also
// comes per row of the workspace; the ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "customer_workspace.h"
#include "disk_folder.h"
#include "interleaved_flags.h"
#include "commands/dispatcher.h"
#include "quiet_stdout.h"
#include "run_figures.h"
#include "doubles/fake_host.h"
#include "workspace/workspace_json.h"
#include "workspace/workspace_names.h"
#include "workspace/workspace_state.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;

using testing::NoApp;
using NoWindow = testing::IdleWindow;
using bench::QuietStdout;

// A private folder for the run on a real disk, where a save's syncs cost
// what they cost the user, with the key and the XDG folders pointed into it.
const fs::path& bench_dir() {
  static const fs::path dir = bench::make_disk_home("tavin-bench");
  return dir;
}

// One open, saved workspace of `rows` rows and an admin session, per size.
struct World {
  std::unique_ptr<AppState> state;
  NoApp app;
  NoWindow window;

  explicit World(std::size_t rows) {
    const fs::path dir = bench_dir() / ("rows-" + std::to_string(rows));
    fs::create_directories(dir);
    Result<AppData> data = open_app_data("", dir);
    if (!data.ok()) std::abort();
    state = std::make_unique<AppState>(std::move(data).value());
    auto locked = state->data.lock();
    locked->workspace.filename = (dir / "bench.tdb").string();
    locked->workspace.tables = bench::make_customer_workspace(rows);
    if (!locked->workspace.save_to_file().ok()) std::abort();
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

  // A bridge message as the page posts it, with its view beside the
  // arguments.
  CommandReply post(const std::string& message) {
    CommandContext context{*state, app, window};
    CommandReply reply = handle_bridge_message(context, message);
    if (!reply.ok) {
      std::fprintf(stderr, "%s failed: %s\n", message.c_str(), reply.payload.c_str());
      std::abort();
    }
    return reply;
  }
};

World& world(std::size_t rows) {
  static std::map<std::size_t, std::unique_ptr<World>> worlds;
  auto& slot = worlds[rows];
  if (!slot) slot = std::make_unique<World>(rows);
  return *slot;
}

// The figure per row of the workspace, beside the figure per call.
void count_rows(benchmark::State& s) {
  s.counters["per_row"] = benchmark::Counter(static_cast<double>(s.range(0)),
                                             benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SaveAlone(benchmark::State& s) {
  QuietStdout quiet;
  World& w = world(s.range(0));
  for (auto _ : s) {
    auto data = w.state->data.lock();
    if (!data->workspace.save_to_file().ok()) std::abort();
  }
  count_rows(s);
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
    w.state->data.lock()->workspace.tables.at("customers").rows.pop_back();
    s.ResumeTiming();
  }
  count_rows(s);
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
  count_rows(s);
}

// The page drops the answer and asks for the view it shows next; the
// snapshot in its form writes the first rows of each table and answers the
// search from what the refresh before found.
void BM_CreateTableCommand(benchmark::State& s) {
  World& w = world(s.range(0));
  QuietStdout quiet;
  const std::string view = R"("view":{"table":"customers","search":"customer 5","limit":50})";
  const std::string shown = w.post(R"({"cmd":"get_ui_data_command","args":{},)" + view + "}").payload;
  const std::string held = std::to_string(nlohmann::json::parse(shown)["generation"].get<std::uint64_t>());
  const std::string create =
      R"({"cmd":"create_table_command","args":{"tableName":"fresh"},"generation":)" + held + "," + view + "}";
  for (auto _ : s) {
    benchmark::DoNotOptimize(w.post(create));
    s.PauseTiming();  // keep the workspace as it was
    w.dispatch("delete_table_command", R"({"table":"fresh"})");
    s.ResumeTiming();
  }
  count_rows(s);
}

void BM_WorkspaceToJsonAlone(benchmark::State& s) {
  World& w = world(s.range(0));
  auto data = w.state->data.lock();
  for (auto _ : s) benchmark::DoNotOptimize(workspace_to_json(data->workspace.tables));
  count_rows(s);
}

void BM_GetUiDataCommand(benchmark::State& s) {
  World& w = world(s.range(0));
  for (auto _ : s) benchmark::DoNotOptimize(w.dispatch("get_ui_data_command", "{}"));
  count_rows(s);
}

constexpr std::size_t kSizes[] = {1000, 100000, 1000000};

#define SIZES \
  ->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest)
BENCHMARK(BM_SaveAlone) SIZES;
BENCHMARK(BM_InsertRowCommand) SIZES;
BENCHMARK(BM_UpdateRowCommand) SIZES;
BENCHMARK(BM_CreateTableCommand) SIZES;
BENCHMARK(BM_WorkspaceToJsonAlone) SIZES;
BENCHMARK(BM_GetUiDataCommand) SIZES;

void print_ratios(const FiguresReporter& figures) {
  std::printf("\nfastest of the repetitions: per call (ms) and per row of the workspace (ns)\n");
  std::printf("  %8s %-22s %10s %10s  %s\n", "rows", "command", "ms", "ns/row", "beside what it must do (target: at most 1.20)");
  for (const std::size_t rows : kSizes) {
    const auto ms = [&](const char* bench) {
      return figures.seconds(std::string(bench) + "/" + std::to_string(rows) + "/real_time") * 1e3;
    };
    const auto line = [&](const char* label, const char* bench, const char* base_label, const char* base) {
      const double t = ms(bench);
      if (t <= 0) return;
      std::printf("  %8zu %-22s %10.2f %10.1f", rows, label, t, t * 1e6 / static_cast<double>(rows));
      if (base != nullptr && ms(base) > 0) std::printf("  %.2f x %s", t / ms(base), base_label);
      std::printf("\n");
    };
    line("save_to_file", "BM_SaveAlone", "", nullptr);
    line("insert_row_command", "BM_InsertRowCommand", "save_to_file", "BM_SaveAlone");
    line("update_row_command", "BM_UpdateRowCommand", "save_to_file", "BM_SaveAlone");
    line("create_table_command", "BM_CreateTableCommand", "save_to_file", "BM_SaveAlone");
    line("workspace_to_json", "BM_WorkspaceToJsonAlone", "", nullptr);
    line("get_ui_data_command", "BM_GetUiDataCommand", "workspace_to_json", "BM_WorkspaceToJsonAlone");
  }
}

}  // namespace
}  // namespace tavin

int main(int argc, char** argv) {
  tavin::bench_dir();
  // Each pair is compared by its fastest runs; nine of them, since a
  // disk's sync times on a shared machine vary widely.
  if (!tavin::initialize_interleaved(argc, argv, 9)) return 1;
  {
    // Made before anything is timed, so that no run pays for them.
    tavin::QuietStdout quiet;
    for (const std::size_t rows : tavin::kSizes) tavin::world(rows);
  }
  tavin::FiguresReporter figures;
  benchmark::RunSpecifiedBenchmarks(&figures);
  benchmark::Shutdown();
  tavin::print_ratios(figures);
  std::error_code ec;
  std::filesystem::remove_all(tavin::bench_dir(), ec);
  return 0;
}
