#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <thread>

namespace tavin::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Bytes of address space the process maps now.
std::uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(4);
    done += static_cast<std::size_t>(n);
  }
}

struct StartedChild {
  pid_t pid = -1;
  int from_child = -1;       // the read end of the pipe the child writes to
  const char* failure = "";  // why there is no child, when there is none
};

// Forks a child that dies with the test program and whose standard output
// goes to /dev/null, and runs `body` in it with the write end of a pipe to
// the parent. `body` ends the child; it never returns into the test program.
StartedChild start_child(const std::function<void(int to_parent)>& body) {
  StartedChild started;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    started.failure = "no pipe";
    return started;
  }
  // Buffered output would otherwise be written by both processes.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    started.failure = "fork failed";
    return started;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (const int devnull = ::open("/dev/null", O_WRONLY); devnull >= 0) ::dup2(devnull, STDOUT_FILENO);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  started.pid = pid;
  started.from_child = fds[0];
  return started;
}

enum class Wait { kReadable, kTimedOut, kFailed };

// Waits until `fd` has bytes to read or its writer is gone.
Wait wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wait::kTimedOut;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return Wait::kFailed;
    return polled == 0 ? Wait::kTimedOut : Wait::kReadable;
  }
}

// The child's wait status, once it has ended; nothing when it cannot be had.
std::optional<int> reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

[[noreturn]] void run_child(const std::function<std::string()>& body, const ChildLimits& limits, int out) {
  if (limits.address_space_headroom != 0 && can_limit_address_space()) {
    const rlim_t cap = mapped_bytes() + limits.address_space_headroom;
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(5);
  }
  try {
    write_all(out, body());
  } catch (const std::exception& e) {
    write_all(out, e.what());
    ::_exit(2);
  } catch (...) {
    ::_exit(3);
  }
  ::_exit(0);
}

}  // namespace

bool can_limit_address_space() { return !kSanitized; }

pid_t pid_of_no_process() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  pid_t max = 0;
  in >> max;
  return max > 0 ? max : 4194304;
}

ChildOutcome run_in_child(const std::function<std::string()>& body, ChildLimits limits) {
  ChildOutcome outcome;
  const StartedChild child = start_child([&](int to_parent) { run_child(body, limits, to_parent); });
  if (child.pid < 0) {
    outcome.ending = std::string("could not be started: ") + child.failure;
    return outcome;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
  std::string received;
  bool hung = false;
  for (;;) {
    const Wait waited = wait_readable(child.from_child, deadline);
    if (waited != Wait::kReadable) {
      hung = waited == Wait::kTimedOut;
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(child.from_child, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(child.from_child);
  if (hung) ::kill(child.pid, SIGKILL);
  // Should the wait fail, what the child wrote is taken as its answer.
  const int status = reap(child.pid).value_or(0);

  if (hung) {
    outcome.ending = "hung for " + std::to_string(limits.seconds) + " s";
  } else if (WIFSIGNALED(status)) {
    outcome.ending = "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
                     ::strsignal(WTERMSIG(status)) + ")";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
    outcome.ending = "threw " + received;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    outcome.ending = "ended with exit status " + std::to_string(WEXITSTATUS(status));
  } else {
    outcome.answered = true;
    outcome.answer = std::move(received);
  }
  return outcome;
}

KilledWork kill_mid_work(const std::function<int(const std::function<void()>& step_done)>& work,
                         std::chrono::microseconds delay) {
  KilledWork outcome;
  const StartedChild child = start_child([&](int to_parent) {
    const std::function<void()> step_done = [to_parent] {
      const char done = 1;
      if (::write(to_parent, &done, 1) != 1) ::_exit(125);
    };
    ::_exit(work(step_done));
  });
  if (child.pid < 0) return outcome;
  outcome.started = true;

  // Let at least one step finish, then strike at a random moment.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  outcome.stalled = wait_readable(child.from_child, deadline) != Wait::kReadable;
  std::this_thread::sleep_for(delay);
  ::kill(child.pid, SIGKILL);
  const std::optional<int> status = reap(child.pid);
  outcome.killed = status && WIFSIGNALED(*status);
  outcome.exit_status = status ? WEXITSTATUS(*status) : -1;

  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(child.from_child, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.steps += static_cast<std::size_t>(n);
  }
  ::close(child.from_child);
  return outcome;
}

}  // namespace tavin::testing
