// The grid's native search on the window benchmark's table (8 columns:
// id, username, email, city, score, status, created, note) of 1 000 000
// and 10 000 000 rows: a search over every row, a search answered from the
// rows an earlier one passed, the first follow that builds the search
// texts (on worker threads), and a follow of one row change. The counters
// give the bytes the search texts take beside the workspace's JSON size.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <cstdio>

#include <map>
#include <memory>
#include <string>

#include "workspace/workspace_json.h"
#include "workspace/workspace_search.h"

namespace {

using namespace tavin;

const char* const kCities[] = {"Malm\u00F6", "G\u00F6teborg", "Stockholm", "Uppsala",
                               "Lule\u00E5", "\u00D6rebro",   "V\u00E4ster\u00E5s", "Lund"};

TdbTable bench_table(std::size_t rows) {
  TdbTable table;
  for (const char* name : {"id", "username", "email", "city", "score", "status", "created", "note"}) {
    table.columns.push_back({name, "VARCHAR", "", ""});
  }
  add_column_keys(table);
  table.rows.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    char day[3];
    std::snprintf(day, sizeof day, "%02zu", 1 + i % 28);
    table.rows.push_back(Row{{"id", std::to_string(i + 1)},
                             {"username", "user" + n},
                             {"email", "user" + n + "@example.com"},
                             {"city", kCities[i % 8]},
                             {"score", std::to_string((i * 7919) % 100000)},
                             {"status", i % 3 ? "active" : "idle"},
                             {"created", std::string("2024-02-") + day + " 12:00:00"},
                             {"note", "Note number " + n + " for the record"}});
  }
  return table;
}

// One workspace at a time, made once per size: making it takes longer
// than all the measurements on it.
struct Fixture {
  WorkspaceState workspace;
  WorkspaceSearch search;
  std::size_t json_bytes = 0;
  double workspace_rss_mb = 0;  // the process with the workspace made
  double search_rss_mb = 0;     // what the first follow added
};

// The process's resident memory, in MB.
double rss_mb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmRSS: %lf kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb / 1e3;
}

Fixture& fixture(std::size_t rows) {
  static std::unique_ptr<Fixture> made;
  static std::size_t made_rows = 0;
  if (!made || made_rows != rows) {
    made.reset();
    made = std::make_unique<Fixture>();
    made_rows = rows;
    made->workspace.tables["bench"] = bench_table(rows);
    made->json_bytes = workspace_to_json(made->workspace.tables).size();
    made->workspace.changes.note_change();
    made->workspace.changes.settle();
    malloc_trim(0);
    made->workspace_rss_mb = rss_mb();
    made->search.follow(made->workspace);
    made->search_rss_mb = rss_mb() - made->workspace_rss_mb;
  }
  return *made;
}

void set_memory_counters(benchmark::State& state, const Fixture& f) {
  state.counters["search_MB"] = static_cast<double>(f.search.memory_bytes()) / 1e6;
  state.counters["json_MB"] = static_cast<double>(f.json_bytes) / 1e6;
  state.counters["rss_workspace_MB"] = f.workspace_rss_mb;
  state.counters["rss_search_MB"] = f.search_rss_mb;
}

// Every row looked at: "1" passes most rows, "17" fewer (never kept from
// "1", which passes too many to be worth keeping), "zq" none.
void BM_SearchAllRows(benchmark::State& state, const char* text) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::size_t matches = 0;
  for (auto _ : state) {
    // A fresh object per key would rebuild: the kept searches are dropped
    // by searching for a different text in between, outside the timing.
    state.PauseTiming();
    for (const char* other : {"#a", "#b", "#c", "#d"}) f.search.search("bench", other, 50);
    state.ResumeTiming();
    matches = f.search.search("bench", text, 50).match_count;
  }
  state.counters["matches"] = static_cast<double>(matches);
  set_memory_counters(state, f);
}

// A search text extending one that passed few rows: only those are looked at.
void BM_SearchExtended(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* other : {"#a", "#b", "#c", "#d"}) f.search.search("bench", other, 50);
    f.search.search("bench", "user99", 50);
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.search.search("bench", "user991", 50));
  }
}

// The first follow of a workspace: every table's texts built.
void BM_FollowBuild(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto search = std::make_unique<WorkspaceSearch>();
    search->follow(f.workspace);
    bytes = search->memory_bytes();
    state.PauseTiming();
    search.reset();
    state.ResumeTiming();
  }
  state.counters["search_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["json_MB"] = static_cast<double>(f.json_bytes) / 1e6;
}

// One row replaced and followed, as after a saved edit.
void BM_FollowRowUpdate(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  TdbTable& table = f.workspace.tables["bench"];
  std::size_t step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t index = (step++ * 7919) % table.rows.size();
    Row row = table.rows.row(index);
    row.set("note", "Edited " + std::to_string(step));
    table.rows.replace(index, row);
    f.workspace.changes.note_change();
    f.workspace.changes.record_update("bench", index, std::move(row));
    state.ResumeTiming();
    f.search.follow(f.workspace);
  }
}

}  // namespace

// All measurements of one size before the next, so that each size's
// workspace is made once.
int main(int argc, char** argv) {
  for (const std::int64_t rows : {1000000, 10000000}) {
    const auto ms = benchmark::kMillisecond;
    for (const char* text : {"1", "17", "user99", "zq", "\u00D6"}) {
      benchmark::RegisterBenchmark(("BM_SearchAllRows/\"" + std::string(text) + "\"").c_str(), BM_SearchAllRows, text)
          ->Arg(rows)->Unit(ms)->MeasureProcessCPUTime();
    }
    benchmark::RegisterBenchmark("BM_SearchExtended", BM_SearchExtended)->Arg(rows)->Unit(ms);
    benchmark::RegisterBenchmark("BM_FollowBuild", BM_FollowBuild)->Arg(rows)->Unit(ms)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
    benchmark::RegisterBenchmark("BM_FollowRowUpdate", BM_FollowRowUpdate)->Arg(rows)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
