// The figures of a benchmark run that are compared after its table: each
// benchmark's fastest and median time per iteration over its repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavin {

// The fastest of the repetitions: other work on the machine only ever adds
// time, so the least is the figure that compares. Add it to a benchmark with
// ->ComputeStatistics("min", fastest).
inline double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

// Prints the table as usual and keeps, per benchmark, the time per iteration
// of each aggregate ("min", "median", ...), or of the one run when there are
// no repetitions (under every aggregate name).
class FiguresReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.iterations <= 0 || run.error_occurred) continue;
      const double per_iteration = run.real_accumulated_time / static_cast<double>(run.iterations);
      if (run.run_type == Run::RT_Aggregate) {
        seconds_[{run.run_name.str(), run.aggregate_name}] = per_iteration;
      } else if (run.repetitions <= 1) {
        seconds_[{run.run_name.str(), ""}] = per_iteration;
      }
    }
  }

  // Seconds per iteration of the run named `name` (e.g.
  // "BM_SaveAlone/1000/real_time"), by `aggregate`; 0 when there is none.
  double seconds(const std::string& name, const std::string& aggregate = "min") const {
    auto it = seconds_.find({name, aggregate});
    if (it == seconds_.end()) it = seconds_.find({name, ""});
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, double> seconds_;
};

}  // namespace tavin
