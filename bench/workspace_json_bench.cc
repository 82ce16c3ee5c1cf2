// Speed of the workspace JSON writer and reader on generated workspaces, with
// nlohmann::json dump and parse of the same text as the reference.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "workspace/workspace_json.h"

namespace {

using tavin::Row;
using tavin::TdbTable;
using tavin::Workspace;

// Short texts as people type them, some beyond ASCII, some needing escapes.
const char* const kNames[] = {"Anna Berg", "José Álvarez", "Zoë O'Neil", "Łukasz Żak", "王伟",
                              "Mia \"Mimi\" Roth", "Sven", "Ngozi Okafor"};
const char* const kCities[] = {"Berlin", "São Paulo", "Zürich", "Kraków", "東京", "Oslo", "Lagos"};
const char* const kNotes[] = {"", "VIP", "call after 5pm", "path C:\\data\\in", "line one\nline two",
                              "tab\tseparated", "prefers e-mail", "«priority» customer"};

Workspace make_workspace(int rows) {
  Workspace ws;
  TdbTable& t = ws["customers"];
  const char* const cols[][4] = {
      {"id", "INT", "11", "AUTO_INCREMENT"}, {"name", "VARCHAR", "64", "NOT_NULL"},
      {"email", "VARCHAR", "128", ""},       {"city", "VARCHAR", "64", "DEFAULT=Berlin"},
      {"country", "CHAR", "2", ""},          {"phone", "VARCHAR", "32", ""},
      {"created_at", "DATETIME", "", "CURRENT_TIMESTAMP"}, {"note", "TEXT", "", ""}};
  for (const auto& c : cols) t.columns.push_back({c[0], c[1], c[2], c[3]});
  t.rows.reserve(rows);
  for (int i = 0; i < rows; ++i) {
    Row row;
    row.set("id", std::to_string(i + 1));
    row.set("name", kNames[i % 8]);
    row.set("email", "user" + std::to_string(i) + "@example.org");
    row.set("city", kCities[i % 7]);
    row.set("country", i % 3 ? "DE" : "BR");
    row.set("phone", "+49 30 " + std::to_string(1000000 + i * 7));
    row.set("created_at", "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) +
                              " 12:" + std::to_string(10 + i % 50) + ":00");
    row.set("note", kNotes[i % 8]);
    t.rows.push_back(std::move(row));
  }
  return ws;
}

struct Sample {
  Workspace workspace;
  std::string json;
};

const Sample& sample(int rows) {
  static std::map<int, std::unique_ptr<Sample>> cache;
  auto& slot = cache[rows];
  if (!slot) {
    slot = std::make_unique<Sample>();
    slot->workspace = make_workspace(rows);
    slot->json = tavin::workspace_to_json(slot->workspace);
  }
  return *slot;
}

void BM_WorkspaceToJson(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string json = tavin::workspace_to_json(s.workspace);
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.json.size()));
}

void BM_WorkspaceFromJson(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto ws = tavin::workspace_from_json(s.json);
    if (!ws.ok()) state.SkipWithError(ws.error().c_str());
    benchmark::DoNotOptimize(ws);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.json.size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  // Built here rather than kept in the sample, so that no large DOM stays
  // resident (and fragments the heap) while the other benchmarks run.
  const nlohmann::json dom = nlohmann::json::parse(s.json);
  for (auto _ : state) {
    std::string json = dom.dump();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.json.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    nlohmann::json dom = nlohmann::json::parse(s.json);
    benchmark::DoNotOptimize(dom);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.json.size()));
}

BENCHMARK(BM_WorkspaceToJson)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceFromJson)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
