// Round trip of one trivial command through the persistent terminal session
// (policy checks, envelope, write, completion marker, quick result) compared
// with spawning `bash -c true` for every command, in the same run. Reports
// the median of 1,000 commands of each kind.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <vector>

#include "bench_services.h"
#include "core/common/child_process.h"
#include "core/terminal/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCommands = 1000;

double median_us(std::vector<double> samples) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  const size_t mid = samples.size() / 2;
  return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2.0;
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_TerminalRoundTripVersusSpawn(benchmark::State& state) {
  std::signal(SIGPIPE, SIG_IGN);
  QTemporaryDir dir;
  double session_median = 0;
  double spawn_median = 0;
  double all_succeeded = 1.0;
  for (auto _ : state) {
    zelo::terminal::Terminal terminal(dir.path());
    if (!terminal.start_terminal()) {
      state.SkipWithError("bash could not be started");
      return;
    }
    std::vector<double> session;
    session.reserve(kCommands);
    for (int i = 0; i < kCommands; ++i) {
      const auto start = Clock::now();
      const auto result = terminal.execute_command("true", true, 5.0);
      session.push_back(micros_since(start));
      if (!result || *result != "[exit_code=0] [Command executed successfully]") all_succeeded = 0.0;
      // Keep the per-command records from piling up, as the consumer would.
      terminal.consume_completed_command_metadata("true");
    }
    terminal.stop_terminal();

    std::vector<double> spawned;
    spawned.reserve(kCommands);
    for (int i = 0; i < kCommands; ++i) {
      const auto start = Clock::now();
      zelo::common::ChildProcess child;
      zelo::common::ChildProcessOptions options;
      options.argv = {"/bin/bash", "-c", "true"};
      options.working_dir = dir.path().toStdString();
      if (!child.start(options) || child.wait() != 0) all_succeeded = 0.0;
      spawned.push_back(micros_since(start));
    }
    session_median = median_us(session);
    spawn_median = median_us(spawned);
  }
  state.counters["session_median_us"] = session_median;
  state.counters["spawn_bash_c_true_median_us"] = spawn_median;
  state.counters["session_to_spawn_ratio"] = spawn_median > 0 ? session_median / spawn_median : 0.0;
  state.counters["all_commands_succeeded"] = all_succeeded;
}
BENCHMARK(BM_TerminalRoundTripVersusSpawn)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

ZELO_BENCHMARK_MAIN()
