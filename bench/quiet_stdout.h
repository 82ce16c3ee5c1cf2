// Sends standard output to /dev/null while it lives: a save prints one
// progress line, which would flood the benchmark's table.
#pragma once

#include <unistd.h>

#include <cstdio>

namespace tavin::bench {

struct QuietStdout {
  QuietStdout() { std::fflush(stdout), saved = ::dup(1), std::freopen("/dev/null", "w", stdout); }
  ~QuietStdout() { std::fflush(stdout), ::dup2(saved, 1), ::close(saved); }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;
  int saved;
};

}  // namespace tavin::bench
