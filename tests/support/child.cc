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

[[noreturn]] void run_child(const std::function<std::string()>& body, const ChildLimits& limits, int out) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (const int devnull = ::open("/dev/null", O_WRONLY); devnull >= 0) ::dup2(devnull, STDOUT_FILENO);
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
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.ending = "could not be started: no pipe";
    return outcome;
  }
  // Buffered output would otherwise be written by both processes.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    outcome.ending = "could not be started: fork failed";
    return outcome;
  }
  if (child == 0) {
    ::close(fds[0]);
    run_child(body, limits, fds[1]);
  }
  ::close(fds[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
  std::string received;
  bool hung = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      hung = true;
      break;
    }
    pollfd ready{fds[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      hung = polled == 0;
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (hung) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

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

}  // namespace tavin::testing
