// The whole import command, from a dump file on a real disk to the saved
// workspace and the reply, beside Debian's sqlite3 program reading the same
// dump into :memory: and into a database file. The dump: 1 000 000 rows of
// five columns, about 64 MB of plain CREATE TABLE and multi-row INSERT INTO
// statements, which both read. Every measurement is a fresh process
// (import_command_driver for ours), so that its peak memory (ru_maxrss from
// wait4) is its own. The three run in rounds, shuffled within each round;
// the table after the rounds gives the fastest and median times, the peak
// memory and the ratios.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "disk_folder.h"
#include "workspace/workspace_state.h"

#ifndef TAVIN_IMPORT_DRIVER
#error "TAVIN_IMPORT_DRIVER must name the import_command_driver program"
#endif

namespace tavin {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 1'000'000;
constexpr int kTuplesPerStatement = 1000;
constexpr int kRounds = 5;
const char* const kCities[] = {"Berlin", "Z\xC3\xBCrich", "Lyon", "S\xC3\xA3o Paulo", "Oslo", "Kyoto"};

std::string make_dump() {
  std::string text =
      "CREATE TABLE people (\n  id INT PRIMARY KEY,\n  name VARCHAR(100),\n  email VARCHAR(255),\n"
      "  score INT,\n  city VARCHAR(64)\n);\n";
  text.reserve(66u << 20);
  for (int first = 1; first <= kRows; first += kTuplesPerStatement) {
    text += "INSERT INTO people (id, name, email, score, city) VALUES ";
    for (int id = first; id < first + kTuplesPerStatement && id <= kRows; ++id) {
      if (id != first) text += ',';
      const std::string n = std::to_string(id);
      text += "(" + n + ",'Person " + n + "','person." + n + "@example.com'," + std::to_string(id % 997) + ",'" +
              kCities[id % 6] + "')";
    }
    text += ";\n";
  }
  return text;
}

struct Outcome {
  bool ok = false;
  double wall_ms = 0;
  long maxrss_kb = 0;
  std::string output;  // standard output, when asked for
};

// Runs `argv` in a child process with standard input from /dev/null and
// standard output kept or sent to /dev/null; the wall time from the fork to
// the child's end and its own peak memory.
Outcome run_child(const std::vector<std::string>& argv, bool keep_output) {
  int pipe_fds[2] = {-1, -1};
  if (keep_output && ::pipe(pipe_fds) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    if (keep_output) {
      ::dup2(pipe_fds[1], 1);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
    } else {
      ::dup2(::open("/dev/null", O_WRONLY), 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  Outcome outcome;
  if (keep_output) {
    ::close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) outcome.output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) return {};
  outcome.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  outcome.maxrss_kb = usage.ru_maxrss;
  outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

// The number after "key=" in a line of the driver.
double field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key + "=");
  return at == std::string::npos ? -1 : std::atof(line.c_str() + at + key.size() + 1);
}

struct Contender {
  std::string name;
  std::vector<double> wall_ms = {};
  std::vector<double> command_ms = {};  // ours only: the call to its reply
  long peak_kb = 0;
};

double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool have_sqlite3() { return std::system("command -v sqlite3 >/dev/null 2>&1") == 0; }

std::vector<std::string> sqlite3_read(const std::string& database, const fs::path& dump,
                                      const std::string& then = "") {
  std::vector<std::string> argv = {"sqlite3", "-bail", database, "BEGIN;", ".read " + dump.string(), "COMMIT;"};
  if (!then.empty()) argv.push_back(then);
  return argv;
}

// What both sqlite3 databases must hold: count, sum of scores, largest id.
std::string expected_sqlite3_answer() {
  long long sum = 0;
  for (int id = 1; id <= kRows; ++id) sum += id % 997;
  return std::to_string(kRows) + "|" + std::to_string(sum) + "|" + std::to_string(kRows) + "\n";
}
constexpr const char* kSqliteCheck = "SELECT count(*), sum(score), max(id) FROM people;";

// The workspace the import saved opens with every row, the first and the
// last as the dump has them.
bool saved_workspace_holds_dump(const std::string& saved) {
  Result<LoadedWorkspace> loaded = load_workspace_file(saved);
  if (!loaded.ok()) return false;
  const auto it = loaded->tables.find("people");
  if (it == loaded->tables.end() || it->second.rows.size() != static_cast<std::size_t>(kRows)) return false;
  const Row first{{"id", "1"}, {"name", "Person 1"}, {"email", "person.1@example.com"}, {"score", "1"},
                  {"city", "Z\xC3\xBCrich"}};
  const std::string n = std::to_string(kRows);
  const Row last{{"id", n}, {"name", "Person " + n}, {"email", "person." + n + "@example.com"},
                 {"score", std::to_string(kRows % 997)}, {"city", kCities[kRows % 6]}};
  return it->second.rows.front() == first && it->second.rows.back() == last;
}

// The same, in a child process: a child's peak memory starts from what its
// parent holds when it forks, so this process must stay small.
bool check_saved_workspace(const std::string& saved) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(saved_workspace_holds_dump(saved) ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This process's resident memory now, in bytes, from /proc/self/statm.
double resident_bytes() {
  long pages = 0;
  long resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

int run() {
  if (!have_sqlite3()) {
    std::fprintf(stderr, "sqlite3 is not installed (scripts/install-deps installs it): no reference\n");
    return 1;
  }
  const fs::path dir = bench::make_disk_folder("tavin-import-command-bench");
  struct RemoveAtEnd {
    const fs::path& dir;
    ~RemoveAtEnd() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove_at_end{dir};
  bench::use_as_home(dir);
  const fs::path dump = dir / "dump.sql";
  std::size_t dump_bytes = 0;
  {
    const std::string text = make_dump();
    dump_bytes = text.size();
    std::ofstream(dump, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const fs::path sqlite_file = dir / "people.sqlite";
  const auto remove_sqlite_file = [&] {
    std::error_code ec;
    fs::remove(sqlite_file, ec);
    fs::remove(sqlite_file.string() + "-journal", ec);
  };
  const auto ours = [&](int run_number) {
    const fs::path folder = dir / ("run-" + std::to_string(run_number));
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    return run_child({TAVIN_IMPORT_DRIVER, dump.string(), folder.string()}, true);
  };

  std::printf("dump: %d rows, %.1f MB\n", kRows, static_cast<double>(dump_bytes) / 1e6);

  // Each way reads the whole dump, or nothing is timed.
  {
    const Outcome first = ours(0);
    const std::size_t saved_at = first.output.find("saved=");
    if (!first.ok || field(first.output, "rows") != kRows || saved_at == std::string::npos) {
      std::fprintf(stderr, "the import failed:\n%s\n", first.output.c_str());
      return 1;
    }
    std::string saved = first.output.substr(saved_at + 6);
    while (!saved.empty() && (saved.back() == '\n' || saved.back() == '\r')) saved.pop_back();
    if (!check_saved_workspace(saved)) {
      std::fprintf(stderr, "the saved workspace does not hold the dump's rows\n");
      return 1;
    }
    const std::string expected = expected_sqlite3_answer();
    const Outcome memory = run_child(sqlite3_read(":memory:", dump, kSqliteCheck), true);
    remove_sqlite_file();
    const Outcome file = run_child(sqlite3_read(sqlite_file.string(), dump, kSqliteCheck), true);
    if (!memory.ok || memory.output != expected || !file.ok || file.output != expected) {
      std::fprintf(stderr, "sqlite3 did not read the dump: %s / %s (expected %s)\n", memory.output.c_str(),
                   file.output.c_str(), expected.c_str());
      return 1;
    }
    std::printf("checked: the saved workspace and both sqlite3 databases hold all %d rows\n", kRows);
  }

  // The dump text and the checks are freed by now; what stays counts in
  // every child's peak.
  const double launcher_mb = resident_bytes() / 1e6;
  std::array<Contender, 3> contenders = {Contender{"import_mysql_command"}, Contender{"sqlite3 :memory:"},
                                         Contender{"sqlite3 file"}};
  std::mt19937 shuffle_order(std::random_device{}());
  std::array<int, 3> order = {0, 1, 2};
  for (int round = 1; round <= kRounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle_order);
    for (const int which : order) {
      Outcome outcome;
      if (which == 0) {
        outcome = ours(round);
        if (outcome.ok) contenders[0].command_ms.push_back(field(outcome.output, "command_ms"));
      } else if (which == 1) {
        outcome = run_child(sqlite3_read(":memory:", dump), false);
      } else {
        remove_sqlite_file();
        outcome = run_child(sqlite3_read(sqlite_file.string(), dump), false);
      }
      if (!outcome.ok) {
        std::fprintf(stderr, "%s failed in round %d\n", contenders[which].name.c_str(), round);
        return 1;
      }
      contenders[which].wall_ms.push_back(outcome.wall_ms);
      contenders[which].peak_kb = std::max(contenders[which].peak_kb, outcome.maxrss_kb);
    }
    std::error_code ec;
    fs::remove_all(dir / ("run-" + std::to_string(round)), ec);
  }

  std::printf("\n%d rounds, shuffled within each; times in ms, process from fork to exit;\n", kRounds);
  std::printf("each peak includes the %.0f MB this process held when it forked\n", launcher_mb);
  std::printf("  %-32s %10s %10s %12s %10s\n", "", "fastest", "median", "peak RSS MB", "x dump");
  const auto line = [&](const std::string& label, const std::vector<double>& times, long peak_kb) {
    std::printf("  %-32s %10.0f %10.0f", label.c_str(), fastest(times), median(times));
    if (peak_kb > 0) {
      const double peak = static_cast<double>(peak_kb) * 1024.0;
      std::printf(" %12.0f %10.2f", peak / 1e6, peak / static_cast<double>(dump_bytes));
    }
    std::printf("\n");
  };
  line("import_mysql_command, the call", contenders[0].command_ms, 0);
  for (const Contender& c : contenders) line(c.name + ", the process", c.wall_ms, c.peak_kb);

  const double ours_ms = fastest(contenders[0].wall_ms);
  std::printf("\nratios (fastest process time; peak memory)\n");
  for (int k = 1; k < 3; ++k) {
    std::printf("  import_mysql_command / %-16s time %.2f   memory %.2f\n", contenders[k].name.c_str(),
                ours_ms / fastest(contenders[k].wall_ms),
                static_cast<double>(contenders[0].peak_kb) / static_cast<double>(contenders[k].peak_kb));
  }
  return 0;
}

}  // namespace
}  // namespace tavin

int main() {
  // Lines in order with the folder notice on standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return tavin::run();
}
