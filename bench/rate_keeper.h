// Keeps every run's rate (one counter, e.g. "items_per_second") for the
// ratio tables some benchmarks print at the end. With repetitions the median
// stands for the benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class RateKeeper : public benchmark::ConsoleReporter {
 public:
  explicit RateKeeper(const char* counter = "items_per_second") : counter_(counter) {}
  std::map<std::string, double> rates;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find(counter_);
      if (it == run.counters.end() || run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration && !medians_.count(run.run_name.str()))
        rates[run.run_name.str()] = it->second;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        rates[run.run_name.str()] = it->second;
        medians_.insert(run.run_name.str());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::string counter_;
  std::set<std::string> medians_;
};
