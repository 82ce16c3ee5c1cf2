// Runs part of a test in a forked child process, so that a fault which
// hangs the process, ends it or eats its memory fails that one test rather
// than the whole test program, or the machine; and kills a child at work,
// so that the crash tests can check what its writes left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tavin::testing {

struct ChildLimits {
  // The child is killed when it has not answered after this long.
  int seconds = 20;
  // When not zero, the child's address space may grow by this many bytes
  // beyond what it maps when it starts; ignored where
  // can_limit_address_space() is false.
  std::uint64_t address_space_headroom = 0;
};

// False in sanitizer builds: their shadow memory cannot live under an
// address-space limit.
bool can_limit_address_space();

struct ChildOutcome {
  bool answered = false;
  std::string answer;  // what the body returned
  std::string ending;  // without an answer: how the child ended

  // The answer, or a text saying how the child ended without one, for
  // comparing with the expected answer.
  std::string text() const { return answered ? answer : "(no answer: the child " + ending + ")"; }
};

// Runs `body` in a child process whose standard output goes to /dev/null and
// hands back the text it returned. The child never returns into the test
// program; `body` must not use the test framework's assertions, whose
// failures would be lost with the child.
ChildOutcome run_in_child(const std::function<std::string()>& body, ChildLimits limits = {});

// How a child that kill_mid_work struck had got on.
struct KilledWork {
  bool started = false;   // the pipe and the fork were made
  bool stalled = false;   // it neither finished a step nor ended within ten seconds
  bool killed = false;    // a signal ended it, not its own exit
  int exit_status = 0;    // what it exited with, when it was not killed
  std::size_t steps = 0;  // the steps it reported finished
};

// The crash tests' loop: runs `work` in a child process whose standard
// output goes to /dev/null, and kills it with SIGKILL `delay` after its
// first finished step, so that repeated runs strike its writes at random
// points. `work` calls step_done() after each step it finished and returns
// only when a step failed, with the exit status the child ends with (125
// when a step could not be reported). Like run_in_child's body, it must not
// use the test framework's assertions.
KilledWork kill_mid_work(const std::function<int(const std::function<void()>& step_done)>& work,
                         std::chrono::microseconds delay);

// A process id that no process has: the system's limit, one above the
// largest id it hands out.
pid_t pid_of_no_process();

}  // namespace tavin::testing
