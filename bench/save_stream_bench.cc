// What a save of a 10 MB and a 100 MB workspace costs beside its physical
// parts (AES-256-GCM of the same bytes by bare EVP, write, fsync, rename,
// folder fsync), and what an import of 1 000 rows into an open 1 000 000-row
// workspace costs, its reply included. A small timing program: the cases
// run in a shuffled order in every round, on a real disk folder (never
// /dev/shm), and the median and the fastest of the rounds are printed.
//
//   save_stream_bench [rounds]
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "commands/import_command.h"
#include "support/fake_host.h"
#include "workspace/container.h"
#include "workspace/database.h"
#include "workspace/workspace_json.h"
#include "workspace/workspace_names.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;

// A folder on the disk: /var/tmp, unlike /tmp on some systems, is no
// memory file system.
const fs::path& bench_dir() {
  static const fs::path dir = [] {
    std::string pattern = "/var/tmp/tavin-save-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path made = pattern;
    ::setenv("HOME", made.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (made / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (made / "config").c_str(), 1);
    ::setenv("TAVIN_ENCRYPTION_KEY", "benchmark-file-key", 1);
    return made;
  }();
  return dir;
}

// About 100 bytes of JSON a row.
Workspace make_workspace(std::size_t rows) {
  TdbTable table;
  table.columns = {{"id", "INT", "11", "AUTO_INCREMENT"},
                   {"name", "VARCHAR", "64", "NONE"},
                   {"note", "TEXT", "", "NONE"}};
  add_column_keys(table);
  table.rows.reserve(rows);
  for (std::size_t i = 1; i <= rows; ++i) {
    const std::string n = std::to_string(i);
    table.rows.push_back(Row{{"id", n}, {"name", "Customer " + n}, {"note", "Line \"one\"\nrow " + n + " of the bench"}});
  }
  return Workspace{{"people", std::move(table)}};
}

void fail(const char* what) {
  std::fprintf(stderr, "save_stream_bench: %s failed\n", what);
  std::exit(1);
}

// The floor: sealing the same bytes by bare EVP into a buffer already
// faulted in, then the file's own system calls.
void physical_save(const std::string& json, std::vector<unsigned char>& out, const fs::path& target) {
  static const unsigned char key[32] = {1, 2, 3};
  static const unsigned char nonce[12] = {4, 5, 6};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  std::copy(std::begin(nonce), std::end(nonce), out.begin());
  if (EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) != 1) fail("EVP init");
  std::size_t done = 0;
  while (done < json.size()) {
    const std::size_t piece = std::min<std::size_t>(json.size() - done, 1u << 30);
    if (EVP_EncryptUpdate(ctx, out.data() + 12 + done, &n, reinterpret_cast<const unsigned char*>(json.data()) + done,
                          static_cast<int>(piece)) != 1) {
      fail("EVP update");
    }
    done += piece;
  }
  if (EVP_EncryptFinal_ex(ctx, out.data() + 12 + json.size(), &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + json.size()) != 1) {
    fail("EVP final");
  }
  EVP_CIPHER_CTX_free(ctx);

  const fs::path temp = target.parent_path() / ".physical.tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("open");
  for (std::size_t at = 0; at < out.size();) {
    const ssize_t w = ::write(fd, out.data() + at, out.size() - at);
    if (w <= 0) fail("write");
    at += static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) fail("fsync");
  if (::rename(temp.c_str(), target.c_str()) != 0) fail("rename");
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) fail("folder fsync");
  ::close(dir);
}

// The dialog answers the dump file every time.
class DumpDialog : public testing::NoApp {
 public:
  explicit DumpDialog(fs::path dump) : dump_(std::move(dump)) {}
  DialogChoice open_file_dialog(const FileFilter&) override { return DialogChoice{DialogChoice::Kind::kPath, dump_}; }

 private:
  fs::path dump_;
};

struct Case {
  std::string name;
  std::function<void()> run;
  std::vector<double> ms;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int run(int rounds) {
  const fs::path dir = bench_dir();
  std::printf("folder %s, %d rounds\n", dir.c_str(), rounds);
  std::vector<Case> cases;

  struct Sized {
    std::string label;
    TavinDatabase db;
    std::string json;
    std::vector<unsigned char> sealed;
  };
  std::vector<std::unique_ptr<Sized>> sizes;
  for (const auto& [label, rows] : {std::pair("10 MB", std::size_t{100'000}), std::pair("100 MB", std::size_t{1'000'000})}) {
    auto s = std::make_unique<Sized>();
    s->label = label;
    s->db.filename = (dir / ("save-" + std::to_string(rows) + ".tdb")).string();
    s->db.tables = make_workspace(rows);
    s->json = workspace_to_json(s->db.tables);
    s->sealed.assign(s->json.size() + 28, 0);
    std::printf("%-6s workspace: %zu rows, %.1f MB of JSON\n", label, rows, static_cast<double>(s->json.size()) / 1e6);
    Sized* p = s.get();
    cases.push_back({"save_tdb_format " + p->label, [p] {
                       if (!p->db.save_tdb_format().ok()) fail("save");
                     }, {}});
    cases.push_back({"physical sum    " + p->label, [p] { physical_save(p->json, p->sealed, p->db.filename + ".raw"); }, {}});
    sizes.push_back(std::move(s));
  }

  // The import: 1 000 rows into the open 1 000 000-row workspace.
  const fs::path dump = dir / "rows.sql";
  {
    std::ofstream out(dump);
    out << "INSERT INTO people (name, note) VALUES ";
    for (int i = 0; i < 1000; ++i) out << (i ? "," : "") << "('Imported " << i << "','row " << i << "')";
    out << ";\n";
  }
  Result<TavinDatabase> opened = TavinDatabase::create("", dir, dir / kUsersStoreFileName);
  if (!opened.ok()) fail("state");
  AppState state(std::move(opened).value());
  {
    auto db = state.db.lock();
    db->filename = (dir / "import.tdb").string();
    db->tables = make_workspace(1'000'000);
  }
  DumpDialog dialog(dump);
  cases.push_back({"import 1000 rows into 1M", [&] {
                     Result<UiData> reply = import_mysql_command(dialog, state, "people");
                     if (!reply.ok()) fail("import");
                     std::string text = to_json(std::move(reply).value());
                     if (text.empty()) fail("reply");
                   }, {}});

  // Progress lines of the saves go to /dev/null.
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  const int devnull = ::open("/dev/null", O_WRONLY);
  std::mt19937 rng(42);
  std::vector<std::size_t> order(cases.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    std::shuffle(order.begin(), order.end(), rng);
    for (const std::size_t i : order) {
      std::cout.flush();
      ::dup2(devnull, STDOUT_FILENO);
      const auto start = std::chrono::steady_clock::now();
      cases[i].run();
      const auto elapsed = std::chrono::steady_clock::now() - start;
      std::cout.flush();
      ::dup2(saved_stdout, STDOUT_FILENO);
      if (round > 0) cases[i].ms.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    }
  }
  for (const Case& c : cases) {
    std::printf("%-26s median %9.1f ms   fastest %9.1f ms\n", c.name.c_str(), median(c.ms),
                *std::min_element(c.ms.begin(), c.ms.end()));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

}  // namespace
}  // namespace tavin

int main(int argc, char** argv) { return tavin::run(argc > 1 ? std::atoi(argv[1]) : 5); }
