// Speed of the workspace JSON writer and reader on generated workspaces of
// 1 000 to 1 000 000 rows, beside other libraries doing the same work:
// RapidJSON's Writer writing from the same model, RapidJSON's reader with
// UTF-8 checking and simdjson's On-Demand reader both reading into the same
// model, and nlohmann::json dumping and parsing its own document of the same
// text. Every contender's text or model is checked against ours before
// anything is timed. The contenders run in shuffled repetitions, each run
// opening with one untimed call, and are compared by their fastest
// repetitions after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "interleaved_flags.h"
#include "json_contenders.h"
#include "run_figures.h"
#include "workspace/workspace_json.h"

namespace tavin {
namespace {

// A document that keeps its members in the order read, so that its dump is
// our text again.
using OrderedJson = nlohmann::ordered_json;

// Short texts as people type them, some beyond ASCII, some needing escapes.
const char* const kNames[] = {"Anna Berg", "José Álvarez", "Zoë O'Neil", "Łukasz Żak", "王伟",
                              "Mia \"Mimi\" Roth", "Sven", "Ngozi Okafor"};
const char* const kCities[] = {"Berlin", "São Paulo", "Zürich", "Kraków", "東京", "Oslo", "Lagos"};
const char* const kNotes[] = {"", "VIP", "call after 5pm", "path C:\\data\\in", "line one\nline two",
                              "tab\tseparated", "prefers e-mail", "«priority» customer"};

Workspace make_workspace(int rows) {
  Workspace ws;
  TdbTable& t = ws["customers"];
  t.columns = {{"id", "INT", "11", "AUTO_INCREMENT"},
               {"name", "VARCHAR", "64", "NOT_NULL"},
               {"email", "VARCHAR", "128", ""},
               {"city", "VARCHAR", "64", "DEFAULT=Berlin"},
               {"note", "TEXT", "", ""}};
  add_column_keys(t);
  t.rows.reserve(rows);
  for (int i = 0; i < rows; ++i) {
    Row row;
    row.set("id", std::to_string(i + 1));
    row.set("name", kNames[i % 8]);
    row.set("email", "user" + std::to_string(i) + "@example.org");
    row.set("city", kCities[i % 7]);
    row.set("note", kNotes[i % 8]);
    t.rows.push_back(std::move(row));
  }
  return ws;
}

struct Sample {
  Workspace workspace;
  // Our text, with room past its end for simdjson's padding, so that every
  // reader reads this one buffer.
  std::string json;
};

const Sample& sample(int rows) {
  static std::map<int, std::unique_ptr<Sample>> cache;
  auto& slot = cache[rows];
  if (!slot) {
    slot = std::make_unique<Sample>();
    slot->workspace = make_workspace(rows);
    const std::string json = workspace_to_json(slot->workspace);
    slot->json.reserve(json.size() + bench::simdjson_padding());
    slot->json.assign(json);
  }
  return *slot;
}

// The model of a document of our shape (for the check only).
Workspace workspace_of(const OrderedJson& dom) {
  Workspace ws;
  for (const auto& [name, t] : dom.items()) {
    TdbTable& table = ws[name];
    for (const OrderedJson& c : t.at("columns")) {
      table.columns.push_back({c.at("name").get<std::string>(), c.at("col_type").get<std::string>(),
                               c.at("length").get<std::string>(), c.at("attribute").get<std::string>()});
    }
    add_column_keys(table);
    for (const OrderedJson& r : t.at("rows")) {
      Row row;
      for (const auto& [key, value] : r.items()) row.set(key, value.get<std::string>());
      table.rows.push_back(std::move(row));
    }
  }
  return ws;
}

// Every contender writes our text or reads our model, or nothing is timed.
bool check_contenders(int rows) {
  const Sample& s = sample(rows);
  const auto fail = [rows](const char* who) {
    std::fprintf(stderr, "%d rows: %s does not match our writer or reader\n", rows, who);
    return false;
  };
  if (bench::write_with_rapidjson(s.workspace).view() != s.json) return fail("RapidJSON's Writer");
  if (OrderedJson::parse(s.json).dump() != s.json) return fail("nlohmann::json's dump");
  Result<Workspace> ours = workspace_from_json(s.json);
  if (!ours.ok() || *ours != s.workspace) return fail("our reader");
  Result<Workspace> rapid = bench::read_with_rapidjson(s.json);
  if (!rapid.ok() || *rapid != s.workspace) return fail("RapidJSON's reader");
  bench::SimdjsonReader simdjson;
  Result<Workspace> on_demand = simdjson.read(s.json, s.json.capacity());
  if (!on_demand.ok() || *on_demand != s.workspace) return fail("simdjson On-Demand");
  if (workspace_of(OrderedJson::parse(s.json)) != s.workspace) return fail("nlohmann::json's parse");
  return true;
}

// Freed outside the timed part: every contender's output is freed the same
// way, and freeing a million rows is not what is measured.
template <class T>
void discard(T) {}

// Times `op`. Each run opens with one untimed call, so that every contender
// meets a heap that has once served and freed its own sizes (glibc maps
// fresh, untouched pages for a large size it has not yet seen freed, and
// for any size above 32 MiB every time, for all contenders alike).
template <class Op>
void time_calls(benchmark::State& state, const Sample& s, Op op) {
  discard(op());
  for (auto _ : state) {
    auto out = op();
    benchmark::DoNotOptimize(&out);
    state.PauseTiming();
    discard(std::move(out));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.json.size()));
  state.counters["per_row"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                 benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WorkspaceToJson(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  time_calls(state, s, [&] { return workspace_to_json(s.workspace); });
}

void BM_RapidJsonWriter(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  time_calls(state, s, [&] { return bench::write_with_rapidjson(s.workspace); });
}

void BM_NlohmannDump(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  // Built here rather than kept in the sample, so that no large document
  // stays resident (and fragments the heap) while the others run.
  const OrderedJson dom = OrderedJson::parse(s.json);
  time_calls(state, s, [&] { return dom.dump(); });
}

void BM_WorkspaceFromJson(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  time_calls(state, s, [&] {
    Result<Workspace> ws = workspace_from_json(s.json);
    if (!ws.ok()) std::abort();
    return ws;
  });
}

void BM_RapidJsonReader(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  time_calls(state, s, [&] {
    Result<Workspace> ws = bench::read_with_rapidjson(s.json);
    if (!ws.ok()) std::abort();
    return ws;
  });
}

void BM_SimdjsonOnDemand(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  bench::SimdjsonReader reader;
  time_calls(state, s, [&] {
    Result<Workspace> ws = reader.read(s.json, s.json.capacity());
    if (!ws.ok()) std::abort();
    return ws;
  });
}

void BM_NlohmannParse(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  time_calls(state, s, [&] { return OrderedJson::parse(s.json); });
}

constexpr int kSizes[] = {1000, 100000, 1000000};

#define SIZES \
  ->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest)
BENCHMARK(BM_WorkspaceToJson) SIZES;
BENCHMARK(BM_RapidJsonWriter) SIZES;
BENCHMARK(BM_NlohmannDump) SIZES;
BENCHMARK(BM_WorkspaceFromJson) SIZES;
BENCHMARK(BM_RapidJsonReader) SIZES;
BENCHMARK(BM_SimdjsonOnDemand) SIZES;
BENCHMARK(BM_NlohmannParse) SIZES;

void print_ratios(const FiguresReporter& figures) {
  const auto ms = [&](const char* bench, int rows, const char* aggregate) {
    return figures.seconds(std::string(bench) + "/" + std::to_string(rows) + "/real_time", aggregate) * 1e3;
  };
  const auto line = [&](const char* label, const char* bench, const char* ours, int rows) {
    const double fast = ms(bench, rows, "min");
    const double mid = ms(bench, rows, "median");
    const double base = ms(ours, rows, "min");
    if (fast <= 0 || base <= 0) return;
    std::printf("  %-38s %9.2f ms  median %9.2f ms  %6.2fx ours\n", label, fast, mid, fast / base);
  };
  std::printf("\nfastest of the repetitions, and against ours (simdjson On-Demand code: %s)\n",
              bench::simdjson_implementation().c_str());
  for (const int rows : kSizes) {
    std::printf("%d rows, %.1f MB of JSON\n", rows, static_cast<double>(sample(rows).json.size()) / 1e6);
    line("workspace_to_json", "BM_WorkspaceToJson", "BM_WorkspaceToJson", rows);
    line("RapidJSON Writer, same model", "BM_RapidJsonWriter", "BM_WorkspaceToJson", rows);
    line("nlohmann dump of its document", "BM_NlohmannDump", "BM_WorkspaceToJson", rows);
    line("workspace_from_json", "BM_WorkspaceFromJson", "BM_WorkspaceFromJson", rows);
    line("RapidJSON reader (UTF-8), same model", "BM_RapidJsonReader", "BM_WorkspaceFromJson", rows);
    line("simdjson On-Demand, same model", "BM_SimdjsonOnDemand", "BM_WorkspaceFromJson", rows);
    line("nlohmann parse to its document", "BM_NlohmannParse", "BM_WorkspaceFromJson", rows);
  }
}

}  // namespace
}  // namespace tavin

int main(int argc, char** argv) {
  if (!tavin::initialize_interleaved(argc, argv, 5)) return 1;
  for (const int rows : tavin::kSizes) {
    if (!tavin::check_contenders(rows)) return 1;
  }
  tavin::FiguresReporter figures;
  benchmark::RunSpecifiedBenchmarks(&figures);
  benchmark::Shutdown();
  tavin::print_ratios(figures);
  return 0;
}
