// Tables of 10 000 to 400 000 columns, opened from their workspace JSON and
// imported from a dump: one row holding a cell under every column (the
// cost per column), and as many rows as columns each holding one cell (the
// cost per row, less what the same table without rows costs). Both must
// stay flat as the columns grow. Times are the thread's processor time, so
// that other work on a shared machine does not count.
#include <malloc.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/import_command.h"
#include "import/sql_dump_parser.h"
#include "workspace/workspace_json.h"

namespace {

double thread_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Column c's name. Made in descending number, so that neither the columns
// nor a row's cells arrive in byte order.
std::string column_name(int columns, int c) { return "c" + std::to_string(columns - c); }

// Which column a one-cell row puts its cell under.
enum class Under { kMiddleColumn, kSpreadColumns };

int column_of(int columns, int row, Under under) {
  if (under == Under::kMiddleColumn) return columns / 2;
  return static_cast<int>((static_cast<long long>(row) * 7919) % columns);
}

// A workspace of one table of `columns` columns and `rows` rows; with
// `full_rows` each row holds every column, else one cell.
std::string workspace_json(int columns, int rows, bool full_rows, Under under = Under::kMiddleColumn) {
  std::string json = R"({"wide":{"columns":[)";
  for (int c = 0; c < columns; ++c) {
    json += c ? "," : "";
    json += R"({"name":")" + column_name(columns, c) + R"(","col_type":"VARCHAR","length":"255","attribute":"NONE"})";
  }
  json += R"(],"rows":[)";
  std::vector<std::string> sorted;
  if (full_rows) {
    // In key byte order, as the workspace writer puts them.
    for (int c = 0; c < columns; ++c) sorted.push_back(column_name(columns, c));
    std::sort(sorted.begin(), sorted.end());
  }
  for (int r = 0; r < rows; ++r) {
    json += r ? ",{" : "{";
    if (full_rows) {
      for (std::size_t k = 0; k < sorted.size(); ++k) json += (k ? ",\"" : "\"") + sorted[k] + "\":\"v\"";
    } else {
      json += "\"" + column_name(columns, column_of(columns, r, under)) + "\":\"v" + std::to_string(r) + "\"";
    }
    json += "}";
  }
  json += "]}}";
  return json;
}

// How the dump's rows name their cells' columns.
enum class Rows { kNone, kOneFullRow, kOneCellListless, kOneCellListed };

// A dump of one table of `columns` columns: its CREATE TABLE block, then
// `rows` rows of the given kind, a thousand to a statement.
std::string dump_text(int columns, int rows, Rows kind) {
  std::string text = "CREATE TABLE `wide` (\n";
  for (int c = 0; c < columns; ++c) text += "  `" + column_name(columns, c) + "` varchar(40) DEFAULT NULL,\n";
  text += ") ENGINE=InnoDB;\n";
  if (kind == Rows::kNone) return text;
  if (kind == Rows::kOneFullRow) {
    text += "INSERT INTO `wide` VALUES (";
    for (int c = 0; c < columns; ++c) text += c ? ",'v'" : "'v'";
    return text + ");\n";
  }
  // A column list names one column in the middle of the table, for every
  // statement's rows; without a list the cell goes to the first column.
  const std::string head = kind == Rows::kOneCellListed
                               ? "INSERT INTO `wide` (`" + column_name(columns, columns / 2) + "`) VALUES "
                               : "INSERT INTO `wide` VALUES ";
  for (int r = 0; r < rows; ++r) {
    text += r % 1000 == 0 ? head : ",";
    text += "('v" + std::to_string(r) + "')";
    if (r % 1000 == 999 || r + 1 == rows) text += ";\n";
  }
  return text;
}

// The seconds one open of `json` takes; the workspace goes after the clock
// stops.
double open_seconds(benchmark::State& state, const std::string& json) {
  const double start = thread_seconds();
  tavin::Result<tavin::Workspace> ws = tavin::workspace_from_json(json);
  const double seconds = thread_seconds() - start;
  if (!ws.ok()) state.SkipWithError(ws.error().c_str());
  benchmark::DoNotOptimize(ws);
  return seconds;
}

// The seconds the scan and fill of `text` take, as the import runs them.
double import_seconds(const std::string& text) {
  const double start = thread_seconds();
  tavin::ParsedDump dump = tavin::parse_sql_dump(text, "");
  tavin::TdbTable table;
  table.columns = std::move(dump.columns_to_create);
  tavin::fill_imported_rows(table, std::move(dump));
  const double seconds = thread_seconds() - start;
  benchmark::DoNotOptimize(table.rows.size());
  return seconds;
}

void count_per(benchmark::State& state, const char* name, int count) {
  state.counters[name] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_OpenOneRowPerColumn(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  const std::string json = workspace_json(columns, 1, true);
  open_seconds(state, json);  // the heap's first growth is no part of an open
  for (auto _ : state) state.SetIterationTime(open_seconds(state, json));
  count_per(state, "per_column", columns);
}

void BM_ImportOneRowPerColumn(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  const std::string text = dump_text(columns, 1, Rows::kOneFullRow);
  import_seconds(text);
  for (auto _ : state) state.SetIterationTime(import_seconds(text));
  count_per(state, "per_column", columns);
}

// As many one-cell rows as columns; each iteration's time is that of the
// table with its rows less that of the same table without any. Cells spread
// over the columns find their keys in tables far larger than the processor's
// caches, which the rows under one column do not.
void BM_OpenPerRow(benchmark::State& state, Under under) {
  const int columns = static_cast<int>(state.range(0));
  const std::string with_rows = workspace_json(columns, columns, false, under);
  const std::string without = workspace_json(columns, 0, false);
  open_seconds(state, with_rows);
  for (auto _ : state) {
    const double full = open_seconds(state, with_rows);
    state.SetIterationTime(std::max(1e-9, full - open_seconds(state, without)));
  }
  count_per(state, "per_row", columns);
}

void BM_ImportPerRow(benchmark::State& state, Rows kind) {
  const int columns = static_cast<int>(state.range(0));
  const std::string with_rows = dump_text(columns, columns, kind);
  const std::string without = dump_text(columns, 0, Rows::kNone);
  import_seconds(with_rows);
  for (auto _ : state) {
    const double full = import_seconds(with_rows);
    state.SetIterationTime(std::max(1e-9, full - import_seconds(without)));
  }
  count_per(state, "per_row", columns);
}

#define WIDE_SIZES ->Arg(10'000)->Arg(50'000)->Arg(100'000)->Arg(200'000)->Arg(400'000)
BENCHMARK(BM_OpenOneRowPerColumn) WIDE_SIZES->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportOneRowPerColumn) WIDE_SIZES->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenPerRow, one_column, Under::kMiddleColumn)
WIDE_SIZES->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenPerRow, spread, Under::kSpreadColumns)
WIDE_SIZES->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportPerRow, listless, Rows::kOneCellListless)
WIDE_SIZES->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportPerRow, listed, Rows::kOneCellListed)
WIDE_SIZES->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays in the heap for the next iteration at every size,
  // so that the large sizes do not map and fault in their blocks afresh
  // each time while the small ones reuse theirs.
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
