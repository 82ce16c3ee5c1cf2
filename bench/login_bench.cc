// Whether a refused login tells a name that exists from one that does not:
// verify_login_command for a name no account has against a known name with a
// wrong password. The two run in shuffled repetitions and their medians are
// compared after the table.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/login_commands.h"
#include "interleaved_flags.h"
#include "accounts/passwords.h"
#include "commands/app_state.h"
#include "workspace/workspace_names.h"
#include "workspace/workspace_state.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;

// One account, "ann", in memory only: nothing is read or written.
AppState& world() {
  static const std::unique_ptr<AppState> state = [] {
    std::string pattern = (fs::temp_directory_path() / "tavin-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path dir = pattern;
    Result<AppData> data = open_app_data("", dir);
    if (!data.ok()) std::abort();
    auto made = std::make_unique<AppState>(std::move(data).value());
    Result<std::string> hash = hash_password("correct horse");
    if (!hash.ok()) std::abort();
    made->data.lock()->accounts.users.emplace("ann", TdbUser{"ann", *hash, "user"});
    std::error_code ec;
    fs::remove_all(dir, ec);
    return made;
  }();
  return *state;
}

void BM_LoginUnknownName(benchmark::State& s) {
  AppState& state = world();
  for (auto _ : s) benchmark::DoNotOptimize(verify_login_command(state, "ghost", "battery staple"));
}

void BM_LoginWrongPassword(benchmark::State& s) {
  AppState& state = world();
  for (auto _ : s) benchmark::DoNotOptimize(verify_login_command(state, "ann", "battery staple"));
}

BENCHMARK(BM_LoginUnknownName)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoginWrongPassword)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the table as usual and keeps each benchmark's median time per
// iteration.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;  // "BM_LoginUnknownName/iterations:3/real_time" -> median
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      if (run.iterations > 0) seconds[run.run_name.str()] = run.real_accumulated_time / run.iterations;
    }
  }
};

void print_comparison(const MedianReporter& reporter) {
  const auto median = [&](const std::string& bench) {
    const auto it = reporter.seconds.find(bench + "/iterations:3/real_time");
    return it == reporter.seconds.end() ? 0.0 : it->second;
  };
  const double unknown = median("BM_LoginUnknownName");
  const double wrong = median("BM_LoginWrongPassword");
  if (unknown <= 0 || wrong <= 0) return;
  std::printf("\nmedians: unknown name %.1f ms, wrong password %.1f ms; differ by %.1f %% (target: within 10 %%)\n",
              unknown * 1e3, wrong * 1e3, 100.0 * std::fabs(unknown - wrong) / wrong);
}

}  // namespace
}  // namespace tavin

int main(int argc, char** argv) {
  // A fixed key: the benchmark never reads or creates the default key setting.
  ::setenv("TAVIN_ENCRYPTION_KEY", "benchmark-file-key", 1);
  // The two refusals are compared by their medians.
  if (!tavin::initialize_interleaved(argc, argv, 11)) return 1;
  tavin::world();
  tavin::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  tavin::print_comparison(reporter);
  return 0;
}
