// Cost of logging on the caller's thread while the rolling file keeps the
// last 1000 records: 4 threads log 20,000 records in all. Reports the
// caller-side time per record and whether the final file holds exactly the
// last 1000 records in order.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench_services.h"
#include "core/logging/last_n_file_handler.h"

namespace {

void BM_RollingLogFourThreads(benchmark::State& state) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  double exact = 1.0;
  double caller_ns_total = 0;
  int64_t records = 0;
  for (auto _ : state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("logs/app.log");
    zelo::logging::LastNFileHandler handler(path, 1000);
    std::vector<std::thread> threads;
    std::atomic<int64_t> caller_ns{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPerThread; ++i) {
          handler.emit("2026-12-14 10:00:00,123 - root - INFO - thread " + std::to_string(t) + " record " +
                       std::to_string(i));
        }
        caller_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
      });
    }
    for (auto& th : threads) th.join();
    handler.flush();
    caller_ns_total += static_cast<double>(caller_ns.load());
    records += kThreads * kPerThread;

    // The file must be the exact image of the last 1000 records.
    const auto kept = handler.records();
    QByteArray expected;
    for (const auto& r : kept) expected += QByteArray::fromStdString(r) + "\n";
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    if (kept.size() != 1000 || f.readAll() != expected) exact = 0.0;
  }
  state.counters["caller_ns_per_record"] = caller_ns_total / static_cast<double>(records);
  state.counters["file_is_last_1000_in_order"] = exact;
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_RollingLogFourThreads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

ZELO_BENCHMARK_MAIN()
