/*
 * Runs the registered benchmarks within temporary application services and turns their reported
 * figures into the exit status. Each figure goes to the benchmark's counters and to a process-wide
 * map. Judging happens once, after the run, so a figure reported later has no effect.
 */
#include "bench_services.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "core/services/app_services.h"
#include "support/test_services.h"

namespace zelo::bench {

BenchServices::BenchServices() {
  qputenv("ZELO_HOME", dir_.path().toUtf8());
  services::AppServicesOptions options;
  options.app_dir = dir_.path();
  options.notice = [](const QString&) {};
  services_ = std::make_unique<services::AppServices>(std::move(options));
  test::compose_test_services(*services_);
  services::AppServices::install(services_.get());
}

BenchServices::~BenchServices() {
  // Shutdown runs while the services are still installed; the pointer is cleared before the
  // members are destroyed, so it never dangles. The folder, declared first, outlives them.
  services_->shutdown();
  services::AppServices::install(nullptr);
}

namespace {

struct GoalFigures {
  double goal = 0;
  std::vector<double> figures;
};

// The figures reported against goals in this run, by what they measure.
// Benchmarks run one at a time on the main thread.
std::map<std::string, GoalFigures>& goal_figures() {
  static std::map<std::string, GoalFigures> figures;
  return figures;
}

// Takes a copy because sorting reorders it. The list must not be empty: 1, 2, 3, 10 gives 2.5, but
// size 0 would index out of range.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Prints each goal with the median of its figures; false when one missed.
bool judge_goals() {
  bool met = true;
  for (const auto& [what, entry] : goal_figures()) {
    if (entry.figures.empty()) continue;
    const double figure = median(entry.figures);
    const bool ok = figure <= entry.goal;
    // A miss doesn't end the loop, so the remaining goals are still printed.
    met = met && ok;
    std::printf("%s %s: median %.3f of %zu, goal %.3f\n", ok ? "goal met   " : "GOAL MISSED", what.c_str(), figure,
                entry.figures.size(), entry.goal);
  }
  std::fflush(stdout);
  return met;
}

}  // namespace

void report_goal(benchmark::State& state, const std::string& what, const std::string& counter, double figure,
                 double goal) {
  state.counters[counter] = figure;
  state.counters[counter + "_goal"] = goal;
  GoalFigures& entry = goal_figures()[what];
  // The latest goal replaces earlier ones and judges all figures under this label.
  entry.goal = goal;
  entry.figures.push_back(figure);
}

int run_registered_benchmarks(int argc, char** argv) {
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return judge_goals() ? 0 : 1;
}

int run_benchmarks(int argc, char** argv) {
  BenchServices services;
  return run_registered_benchmarks(argc, argv);
}

}  // namespace zelo::bench
