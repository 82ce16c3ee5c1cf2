// Benchmark flags for figures that are compared with each other.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace tavin {

// Two figures taken at different moments of a shared machine differ by its
// load: unless the command line says otherwise (flags given later win),
// repeat each benchmark `repetitions` times in a shuffled order and show only
// the aggregates. False when the command line holds an unknown flag.
inline bool initialize_interleaved(int argc, char** argv, int repetitions) {
  static std::string repeat;
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  static std::string aggregates = "--benchmark_display_aggregates_only=true";
  repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
  static std::vector<char*> args;
  args.assign(argv, argv + argc);
  args.insert(args.begin() + 1, {repeat.data(), interleave.data(), aggregates.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

}  // namespace tavin
