#pragma once
// Runs the registered benchmarks, then prints each one's CPU time per operation as a ratio to the
// baseline of its group, measured in the same run. Names are "group/variant"; the first benchmark
// registered in a group is its baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vyr::bench {

struct TBenchResult {
  std::string Group, Variant;
  double NsPerOp = 0;
};

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    ConsoleReporter::ReportRuns(aRuns);
    for (const Run& run : aRuns) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      TBenchResult result{name.substr(0, slash), slash == std::string::npos ? "" : name.substr(slash + 1),
                          run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit)};
      // With repetitions, keep the fastest: the least disturbed by the other work on the machine.
      const auto same = std::find_if(Results.begin(), Results.end(), [&](const TBenchResult& r) {
        return r.Group == result.Group && r.Variant == result.Variant;
      });
      if (same == Results.end()) Results.push_back(result);
      else same->NsPerOp = std::min(same->NsPerOp, result.NsPerOp);
    }
  }
  std::vector<TBenchResult> Results;
};

inline const TBenchResult* FindResult(const std::vector<TBenchResult>& aResults, const std::string& aGroup,
                                      const std::string& aVariant) {
  for (const auto& r : aResults)
    if (r.Group == aGroup && r.Variant == aVariant) return &r;
  return nullptr;
}

inline std::vector<TBenchResult> RunWithRatios(int aArgc, char** aArgv) {
  benchmark::Initialize(&aArgc, aArgv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n%-12s %-12s %12s %16s\n", "group", "variant", "ns/op", "time/baseline");
  for (const auto& r : reporter.Results) {
    const TBenchResult* baseline = nullptr;
    for (const auto& b : reporter.Results)
      if (b.Group == r.Group) {
        baseline = &b;
        break;
      }
    std::printf("%-12s %-12s %12.1f %16.2f\n", r.Group.c_str(), r.Variant.c_str(), r.NsPerOp, r.NsPerOp / baseline->NsPerOp);
  }
  return reporter.Results;
}

}  // namespace vyr::bench
