// What a workspace save costs beside the physical work it cannot avoid, on
// a real disk: save_to_file of about 10 MB and 100 MB of workspace JSON
// against the same JSON bytes sealed with raw EVP AES-256-GCM into a kept
// buffer and written, synced, renamed over the file and the folder synced.
// The JSON writing, the sealing and the durable write are also timed alone,
// so that the difference can be told apart. Ratios follow the table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "customer_workspace.h"
#include "disk_folder.h"
#include "interleaved_flags.h"
#include "quiet_stdout.h"
#include "run_figures.h"
#include "workspace/container.h"
#include "workspace/file_key.h"
#include "workspace/workspace_json.h"
#include "workspace/workspace_names.h"
#include "workspace/workspace_state.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

const fs::path& bench_dir() {
  static const fs::path dir = bench::make_disk_home("tavin-save-bench");
  return dir;
}

// One workspace of about `megabytes` MB of JSON, open under a file in the
// disk folder, its JSON text, and a kept buffer for the sealed bytes.
struct World {
  WorkspaceState workspace;
  std::string json;
  std::vector<unsigned char> sealed;
  FileKey key{};
  fs::path raw_target;

  explicit World(int megabytes) {
    const fs::path dir = bench_dir() / (std::to_string(megabytes) + "MB");
    fs::create_directories(dir);
    AuditLog log;
    Result<WorkspaceState> made = WorkspaceState::create("", log);
    if (!made.ok()) std::abort();
    workspace = std::move(made).value();
    workspace.filename = (dir / "saved.tdb").string();
    workspace.tables = bench::make_customer_workspace_of_json_size(static_cast<std::size_t>(megabytes) * 1000000);
    json = workspace_to_json(workspace.tables);
    sealed.resize(kNonce + json.size() + kTag);
    raw_target = dir / "raw.tdb";
    key = get_encryption_key();
  }
};

World& world(int megabytes) {
  static std::map<int, std::unique_ptr<World>> worlds;
  auto& slot = worlds[megabytes];
  if (!slot) slot = std::make_unique<World>(megabytes);
  return *slot;
}

// The container of the JSON under a fresh nonce, into the kept buffer,
// through EVP in pieces of at most 1 GiB (its lengths are ints).
void seal(World& w) {
  unsigned char* out = w.sealed.data();
  if (RAND_bytes(out, kNonce) != 1) std::abort();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, w.key.data(), out) != 1) std::abort();
  const auto* in = reinterpret_cast<const unsigned char*>(w.json.data());
  for (std::size_t done = 0; done < w.json.size();) {
    const int piece = static_cast<int>(std::min<std::size_t>(w.json.size() - done, std::size_t{1} << 30));
    int written = 0;
    if (EVP_EncryptUpdate(ctx, out + kNonce + done, &written, in + done, piece) != 1) std::abort();
    done += static_cast<std::size_t>(written);
  }
  int final_length = 0;
  unsigned char* tag = out + kNonce + w.json.size();
  if (EVP_EncryptFinal_ex(ctx, tag, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), tag) != 1) {
    std::abort();
  }
  EVP_CIPHER_CTX_free(ctx);
}

// The sealed bytes into a new file beside the target, synced, renamed over
// the target, and the folder synced: the steps of an atomic replace.
void write_durably(const World& w) {
  const fs::path temp = w.raw_target.string() + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < w.sealed.size();) {
    const ssize_t n = ::write(fd, w.sealed.data() + done, w.sealed.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) std::abort();
  if (::rename(temp.c_str(), w.raw_target.c_str()) != 0) std::abort();
  const int dir = ::open(w.raw_target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0) std::abort();
}

// Both ways write what opens as the same workspace, or nothing is timed.
bool check(int megabytes) {
  World& w = world(megabytes);
  {
    bench::QuietStdout quiet;
    if (!w.workspace.save_to_file().ok()) return false;
  }
  seal(w);
  write_durably(w);
  Result<LoadedWorkspace> saved = load_workspace_file(w.workspace.filename);
  Result<LoadedWorkspace> raw = load_workspace_file(w.raw_target.string());
  return saved.ok() && raw.ok() && saved->tables == w.workspace.tables && raw->tables == w.workspace.tables;
}

void add_bytes(benchmark::State& s, const World& w) {
  s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(w.json.size()));
}

void BM_SaveTdbFormat(benchmark::State& s) {
  World& w = world(static_cast<int>(s.range(0)));
  bench::QuietStdout quiet;
  for (auto _ : s) {
    if (!w.workspace.save_to_file().ok()) std::abort();
  }
  add_bytes(s, w);
}

void BM_PhysicalSum(benchmark::State& s) {
  World& w = world(static_cast<int>(s.range(0)));
  for (auto _ : s) {
    seal(w);
    write_durably(w);
  }
  add_bytes(s, w);
}

void BM_WorkspaceToJsonAlone(benchmark::State& s) {
  World& w = world(static_cast<int>(s.range(0)));
  for (auto _ : s) benchmark::DoNotOptimize(workspace_to_json(w.workspace.tables));
  add_bytes(s, w);
}

void BM_SealAlone(benchmark::State& s) {
  World& w = world(static_cast<int>(s.range(0)));
  for (auto _ : s) seal(w);
  add_bytes(s, w);
}

void BM_WriteDurablyAlone(benchmark::State& s) {
  World& w = world(static_cast<int>(s.range(0)));
  for (auto _ : s) write_durably(w);
  add_bytes(s, w);
}

constexpr int kMegabytes[] = {10, 100};

#define SIZES \
  ->ArgName("MB")->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest)
BENCHMARK(BM_SaveTdbFormat) SIZES;
BENCHMARK(BM_PhysicalSum) SIZES;
BENCHMARK(BM_WorkspaceToJsonAlone) SIZES;
BENCHMARK(BM_SealAlone) SIZES;
BENCHMARK(BM_WriteDurablyAlone) SIZES;

void print_ratios(const FiguresReporter& figures) {
  std::printf("\nfastest of the repetitions (ms)\n");
  std::printf("  %-7s %10s %10s %10s %10s %10s %10s %12s\n", "JSON", "save", "physical", "json", "seal", "write",
              "save/phys", "save/(json+phys)");
  for (const int mb : kMegabytes) {
    const auto ms = [&](const char* bench) {
      return figures.seconds(std::string(bench) + "/MB:" + std::to_string(mb) + "/real_time") * 1e3;
    };
    const double save = ms("BM_SaveTdbFormat");
    const double physical = ms("BM_PhysicalSum");
    const double json = ms("BM_WorkspaceToJsonAlone");
    if (save <= 0 || physical <= 0 || json <= 0) continue;
    std::printf("  %4.0f MB %10.1f %10.1f %10.1f %10.1f %10.1f %10.2f %12.2f\n",
                static_cast<double>(world(mb).json.size()) / 1e6, save, physical, json, ms("BM_SealAlone"),
                ms("BM_WriteDurablyAlone"), save / physical, save / (json + physical));
  }
}

}  // namespace
}  // namespace tavin

int main(int argc, char** argv) {
  // Nine repetitions: a disk's sync times on a shared machine vary widely.
  if (!tavin::initialize_interleaved(argc, argv, 9)) return 1;
  tavin::bench_dir();
  for (const int mb : tavin::kMegabytes) {
    if (!tavin::check(mb)) {
      std::fprintf(stderr, "%d MB: the save and the raw write do not open as the workspace\n", mb);
      return 1;
    }
  }
  tavin::FiguresReporter figures;
  benchmark::RunSpecifiedBenchmarks(&figures);
  benchmark::Shutdown();
  tavin::print_ratios(figures);
  std::error_code ec;
  std::filesystem::remove_all(tavin::bench_dir(), ec);
  return 0;
}
