// The terminal result of one flooding run: 200,000 lines (about 16 MB) put
// by a reader thread, taken by the UI thread's poll through the result
// collector (attribution, buffering with the head-and-tail cap, the idle
// timer) and finalised into its "[TERMINAL_RESULT]" entry; compared in the
// same run with the same lines through a plain locked queue joined into one
// string. The longest single poll is reported as well.
//
// Goals: the collector within 2x of the plain queue; no poll over 50 ms.
#include <benchmark/benchmark.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "bench_services.h"
#include "core/agent/terminal_result_collector.h"
#include "core/common/ui_scheduler.h"
#include "core/session/chat_history.h"

namespace {

using Clock = std::chrono::steady_clock;
using zelo::terminal::TerminalRunEvent;
constexpr int kLines = 200'000;

// Calls run when the bench says so, whatever their delay.
class ManualScheduler final : public zelo::common::UiScheduler {
 public:
  TimerId call_later(int, std::function<void()> fn) override {
    const TimerId id = next_++;
    calls_[id] = std::move(fn);
    return id;
  }
  void cancel(TimerId id) override { calls_.erase(id); }
  void run_all() {
    auto calls = std::move(calls_);
    calls_.clear();
    for (auto& [id, fn] : calls) fn();
  }

 private:
  TimerId next_ = 1;
  std::map<TimerId, std::function<void()>> calls_;
};

const std::vector<QString>& flood_lines() {
  static const std::vector<QString> lines = [] {
    std::vector<QString> out;
    out.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
      out.push_back(QStringLiteral("line %1 of the flood: the quick brown fox jumps over the lazy dog 0123456")
                        .arg(i, 6, 10, QLatin1Char('0')));
    }
    return out;
  }();
  return lines;
}

void BM_CollectorResult(benchmark::State& state) {
  const auto& lines = flood_lines();
  double longest_ms = 0;
  for (auto _ : state) {
    ManualScheduler scheduler;
    zelo::session::ChatHistory history;
    zelo::agent::TerminalResultCollector collector(
        {&scheduler, &history, nullptr, nullptr, [] { return int64_t{60000}; }});
    const QString command = QStringLiteral("cat flood.txt");
    std::atomic<bool> done{false};
    std::thread reader([&] {
      collector.add_run_event({TerminalRunEvent::Kind::Started, 1, command, {}, {}});
      for (const QString& line : lines) collector.add_run_event({TerminalRunEvent::Kind::Output, 1, command, line, {}});
      collector.add_run_event({TerminalRunEvent::Kind::Finished, 1, command, {}, zelo::terminal::CommandCompletion{0, {}}});
      done = true;
    });
    for (;;) {
      const bool finished = done.load();
      const auto start = Clock::now();
      collector._drain_terminal_output_queue();
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (finished && collector.queued_events() == 0) break;
    }
    reader.join();
    collector._finalize_terminal_command(1);
    if (history.size() != 1) state.SkipWithError("no result");
    benchmark::DoNotOptimize(history.snapshot());
  }
  state.counters["longest_poll_ms"] = longest_ms;
}
BENCHMARK(BM_CollectorResult)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainLockedQueue(benchmark::State& state) {
  const auto& lines = flood_lines();
  for (auto _ : state) {
    std::mutex mutex;
    std::deque<QString> queue;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      for (const QString& line : lines) {
        std::lock_guard lock(mutex);
        queue.push_back(line);
      }
      done = true;
    });
    QString joined;
    for (;;) {
      const bool finished = done.load();
      std::deque<QString> taken;
      {
        std::lock_guard lock(mutex);
        taken.swap(queue);
      }
      for (const QString& line : taken) {
        if (!joined.isEmpty()) joined += '\n';
        joined += line;
      }
      if (finished && taken.empty()) break;
    }
    reader.join();
    benchmark::DoNotOptimize(joined);
  }
}
BENCHMARK(BM_PlainLockedQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

ZELO_BENCHMARK_MAIN()
