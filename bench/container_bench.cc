// Sealing and opening workspace files: encrypt_data and decrypt_data on the
// JSON text of generated workspaces of 1 000, 10 000 and 100 000 rows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "workspace/container.h"
#include "workspace/model.h"
#include "workspace/workspace_json.h"

namespace {

// A small fixed generator, so every run measures the same texts.
class Lcg {
 public:
  // Each step advances the 64-bit state by a multiply and add that wrap modulo 2^64, then returns
  // its top 31 bits (the shift by 33), so every result is below 2^31.
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // N is deduced from the array, so an item added to one of the lists below is picked with no
  // count to update.
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[next() % N];
  }

 private:
  // A fixed seed, so each run draws the same sequence and builds the same workspace.
  std::uint64_t state_ = 0x7461766e;
};

// Each row takes its draws in the order of the set calls below, so reordering them or adding a
// draw changes every later row's text.
tavin::Workspace make_workspace(int rows) {
  static const char* const names[] = {"Ann Berg", "Zoë Ødegård", "José Núñez", "Li Wei 李伟", "O'Brien",
                                      "Émile Durand", "Sam \"Sammy\" Lee", "Ngozi Okafor"};
  static const char* const cities[] = {"Oslo", "São Paulo", "Kraków", "Zürich", "Tōkyō", "Lagos", "Austin"};
  static const char* const states[] = {"active", "pending", "closed", "on hold"};
  static const char* const notes[] = {"", "call back", "line one\nline two", "paid in full ✓",
                                      "path C:\\data\\in", "tab\tseparated", "VIP"};
  tavin::TdbTable table;
  for (const char* name : {"id", "name", "email", "city", "status", "amount", "created_at", "note"}) {
    table.columns.push_back({name, "VARCHAR", "255", "NONE"});
  }
  Lcg random;
  tavin::add_column_keys(table);
  table.rows.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    tavin::Row row;
    row.reserve(8);
    // Two draws with no zero padding: for example, 4521 and 7 give "4521.7".
    row.set("amount", std::to_string(random.next() % 100000) + "." + std::to_string(random.next() % 100));
    row.set("city", random.pick(cities));
    // The month is a single digit from 1 to 9 and the day runs from 10 to 19: draws of 4 and 3
    // give "2024-05-13 12:34:56".
    row.set("created_at", "2024-0" + std::to_string(1 + random.next() % 9) + "-1" +
                              std::to_string(random.next() % 10) + " 12:34:56");
    row.set("email", "user" + std::to_string(i) + "@example.org");
    row.set("id", std::to_string(i + 1));
    row.set("name", random.pick(names));
    row.set("note", random.pick(notes));
    row.set("status", random.pick(states));
    table.rows.push_back(std::move(row));
  }
  tavin::Workspace workspace;
  workspace.emplace("customers", std::move(table));
  return workspace;
}

// Builds each size's JSON on its first call, before any timing loop starts, and reuses it
// afterwards; the returned reference stays valid because std::map never moves its nodes on insert.
const std::string& workspace_text(int rows) {
  static std::map<int, std::string> texts;
  auto it = texts.find(rows);
  if (it == texts.end()) it = texts.emplace(rows, tavin::workspace_to_json(make_workspace(rows))).first;
  return it->second;
}

void BM_EncryptData(benchmark::State& state) {
  const std::string& text = workspace_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tavin::Result<std::string> sealed = tavin::encrypt_data(text);
    if (!sealed.ok()) state.SkipWithError(sealed.error().c_str());
    benchmark::DoNotOptimize(sealed);
  }
  // Throughput counts the plaintext JSON bytes of each iteration, so the encrypt and decrypt
  // figures line up.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

void BM_DecryptData(benchmark::State& state) {
  const std::string& text = workspace_text(static_cast<int>(state.range(0)));
  // Sealed once, outside the loop, so only decryption is timed; a failure here ends the benchmark
  // before the loop runs.
  const tavin::Result<std::string> sealed = tavin::encrypt_data(text);
  if (!sealed.ok()) {
    state.SkipWithError(sealed.error().c_str());
    return;
  }
  for (auto _ : state) {
    tavin::Result<std::string> opened = tavin::decrypt_data(*sealed);
    if (!opened.ok()) state.SkipWithError(opened.error().c_str());
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

BENCHMARK(BM_EncryptData)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecryptData)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // A fixed key: the benchmark never reads or creates the default key setting.
  ::setenv("TAVIN_ENCRYPTION_KEY", "benchmark-file-key", 1);
  benchmark::Initialize(&argc, argv);
  // Any argument the library did not consume ends the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
