// The dump import's scan and row fill on a generated 1 000 000-row dump
// (about 60 MB of multi-row INSERT INTO lines), beside Debian's sqlite3
// reading the same statements in one transaction, and the memory the scan
// and fill need against the size of the file. Then tables of 10 000 to
// 400 000 columns, whose cost per column must stay flat.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/file_io.h"
#include "commands/import_command.h"
#include "import/sql_dump_parser.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 1'000'000;
constexpr int kTuplesPerLine = 1000;
const char* const kCities[] = {"Berlin", "Z\xC3\xBCrich", "Lyon", "S\xC3\xA3o Paulo", "Oslo", "Kyoto"};

// The same statements serve our scanner and sqlite3: a CREATE TABLE block
// with one column a line, then the rows.
std::string make_dump() {
  std::string text =
      "CREATE TABLE people (\n  id INT PRIMARY KEY,\n  name VARCHAR(100),\n  email VARCHAR(255),\n"
      "  score INT,\n  city VARCHAR(64)\n);\n";
  text.reserve(64u << 20);
  for (int first = 1; first <= kRows; first += kTuplesPerLine) {
    text += "INSERT INTO people (id, name, email, score, city) VALUES ";
    for (int id = first; id < first + kTuplesPerLine && id <= kRows; ++id) {
      if (id != first) text += ',';
      const std::string n = std::to_string(id);
      text += "(" + n + ",'Person " + n + "','user" + n + "@example.com'," + std::to_string(id % 997) + ",'" +
              kCities[id % 6] + "')";
    }
    text += ";\n";
  }
  return text;
}

struct Fixture {
  fs::path dir;
  fs::path file;
  std::string text;
  Fixture() {
    char pattern[] = "/tmp/tavin-import-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    file = dir / "dump.sql";
    text = make_dump();
    std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

tavin::TdbTable scan_and_fill(std::string_view text) {
  tavin::ParsedDump dump = tavin::parse_sql_dump(text, "");
  tavin::TdbTable table;
  table.columns = std::move(dump.columns_to_create);
  tavin::fill_imported_rows(table, std::move(dump));
  return table;
}

void BM_ImportScanAndFill(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    tavin::TdbTable table = scan_and_fill(text);
    benchmark::DoNotOptimize(table.rows.size());
    // The import keeps its rows: freeing them is not part of its cost.
    state.PauseTiming();
    { tavin::TdbTable gone = std::move(table); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImportScanAndFill)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportScanOnly(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    tavin::ParsedDump dump = tavin::parse_sql_dump(text, "");
    benchmark::DoNotOptimize(dump.rows_to_insert.size());
    state.PauseTiming();
    { tavin::ParsedDump gone = std::move(dump); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ImportScanOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// One table of `columns` columns: its CREATE TABLE block, and four rows,
// either under a column list (mysqldump --complete-insert) or without one
// (the tools' default), whose cells then go by the block's columns. The
// names fall in byte order, so no row arrives sorted.
std::string make_wide_dump(int columns, bool column_list) {
  const auto name = [columns](int c) { return "c" + std::to_string(columns - c); };
  std::string text = "CREATE TABLE wide (\n";
  std::string list;
  std::string tuple;
  for (int c = 0; c < columns; ++c) {
    text += "  `" + name(c) + "` int(11) DEFAULT NULL,\n";
    list += (c ? ",`" : "`") + name(c) + "`";
    tuple += (c ? "," : "") + std::to_string(c % 1000);
  }
  text += ") ENGINE=InnoDB;\n";
  const std::string head = column_list ? "INSERT INTO `wide` (" + list + ") VALUES\n" : "INSERT INTO `wide` VALUES\n";
  text += head + "(" + tuple + "),\n(" + tuple + "),\n(" + tuple + "),\n(" + tuple + ");\n";
  return text;
}

void BM_ImportWideTable(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  const std::string text = make_wide_dump(columns, state.range(1) != 0);
  for (auto _ : state) {
    tavin::TdbTable table = scan_and_fill(text);
    benchmark::DoNotOptimize(table.rows.size());
    state.PauseTiming();
    { tavin::TdbTable gone = std::move(table); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["per_column"] = benchmark::Counter(static_cast<double>(columns),
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ImportWideTable)
    ->ArgNames({"columns", "list"})
    ->ArgsProduct({{10'000, 40'000, 100'000, 400'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

bool have_sqlite3() { return std::system("command -v sqlite3 >/dev/null 2>&1") == 0; }

void BM_Sqlite3Read(benchmark::State& state) {
  if (!have_sqlite3()) {
    state.SkipWithError("sqlite3 is not installed (apt-get install sqlite3): no reference");
    return;
  }
  const std::string command =
      "printf 'BEGIN;\\n.read " + fixture().file.string() + "\\nCOMMIT;\\n' | sqlite3 :memory: >/dev/null";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sqlite3 failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().text.size()));
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Sqlite3Read)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Peak memory of a fresh process that reads the file, scans it and fills
// the rows, against the size of the file.
void report_memory() {
  const pid_t child = ::fork();
  if (child == 0) {
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    tavin::Result<std::string> text = tavin::read_whole_file(fixture().file);
    if (!text.ok()) ::_exit(1);
    tavin::ParsedDump dump = tavin::parse_sql_dump(text.value(), "");
    std::string().swap(text.value());  // as the import does once the scan is done
    tavin::TdbTable table;
    table.columns = std::move(dump.columns_to_create);
    tavin::fill_imported_rows(table, std::move(dump));
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const double grown = static_cast<double>(after.ru_maxrss - before.ru_maxrss) * 1024.0;
    std::printf("import memory: peak growth %.0f MB for a %.0f MB file (%.2fx the file size), %zu rows\n",
                grown / 1e6, static_cast<double>(fixture().text.size()) / 1e6,
                grown / static_cast<double>(fixture().text.size()), table.rows.size());
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fixture();
  report_memory();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
