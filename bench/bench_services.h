#pragma once
// The process-wide services of a benchmark program: a temporary application
// folder ($ZELO_HOME) with keys in memory, installed for as long as the
// object lives, so benchmarks that reach a `get_...` accessor never touch the
// user's folders. Every benchmark main holds one for its whole run
// (ZELO_BENCHMARK_MAIN does), so the services are shut down before main
// returns, while the log registry and the loggers they use still exist;
// never from an exit handler, where those may already be gone.
#include <QTemporaryDir>
#include <memory>
#include <string>

namespace benchmark {
class State;
}

namespace zelo::services {
class AppServices;
}

namespace zelo::bench {

class BenchServices {
 public:
  BenchServices();
  ~BenchServices();
  BenchServices(const BenchServices&) = delete;
  BenchServices& operator=(const BenchServices&) = delete;

 private:
  QTemporaryDir dir_;
  std::unique_ptr<services::AppServices> services_;
};

// A figure the user feels, beside its goal (lower is better): both become
// counters of the repetition (`counter` and `counter` + "_goal"), and the
// figure is kept under `what`. When the run ends, the median of each
// `what`'s figures is judged against its goal; a missed goal is printed and
// makes the program end with status 1, so `make bench` stops there.
void report_goal(benchmark::State& state, const std::string& what, const std::string& counter, double figure,
                 double goal);

// The registered benchmarks, as Google Benchmark's own main runs them
// (unknown arguments refused); the caller holds the services. Status 1 when
// a goal reported through `report_goal` was missed.
int run_registered_benchmarks(int argc, char** argv);

// The registered benchmarks with a BenchServices around the run.
int run_benchmarks(int argc, char** argv);

}  // namespace zelo::bench

#define ZELO_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return zelo::bench::run_benchmarks(argc, argv); }
