// Loading one row object that holds many keys, in ascending, descending or
// random order: the cost per key must stay flat as the keys grow, whatever
// their order.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "workspace/workspace_json.h"

namespace {

enum class KeyOrder { kAscending, kDescending, kRandom };

std::string wide_row_json(int keys, KeyOrder order) {
  std::vector<int> ids(static_cast<std::size_t>(keys));
  std::iota(ids.begin(), ids.end(), 0);
  if (order == KeyOrder::kDescending) std::reverse(ids.begin(), ids.end());
  if (order == KeyOrder::kRandom) std::shuffle(ids.begin(), ids.end(), std::mt19937(42));
  std::string json = R"({"wide":{"columns":[],"rows":[{)";
  char cell[48];
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%s\"col_%07d\":\"v\"", i ? "," : "", ids[i]);
    json += cell;
  }
  json += "}]}}";
  return json;
}

void BM_WideRowFromJson(benchmark::State& state, KeyOrder order) {
  const int keys = static_cast<int>(state.range(0));
  const std::string json = wide_row_json(keys, order);
  for (auto _ : state) {
    auto ws = tavin::workspace_from_json(json);
    if (!ws.ok()) state.SkipWithError(ws.error().c_str());
    benchmark::DoNotOptimize(ws);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json.size()));
  state.counters["per_key"] =
      benchmark::Counter(keys, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_WideRowFromJson, ascending, KeyOrder::kAscending)
    ->Arg(10000)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WideRowFromJson, descending, KeyOrder::kDescending)
    ->Arg(10000)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WideRowFromJson, random, KeyOrder::kRandom)
    ->Arg(10000)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays in the heap for the next iteration at every size.
  // Otherwise blocks above the allocator's mmap threshold (32 MiB at most,
  // reached at about 300 000 keys) are mapped and faulted in afresh on every
  // iteration while smaller ones are reused, which would show as a step in
  // the cost per key that a single load does not have.
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
