// Completion at the end of the generated 10,000-line Python file, against a
// plain prefix scan of the same text in the same run: one pass that collects
// the distinct words starting with the word at the cursor. Each benchmark
// times the two alternately and reports their medians ("median_ms",
// "scan_median_ms") and "ratio" (completion over scan).
//
// BM_SmartAgainstScan: the Tab road's smart completion engine (goal: within
// 5x of the scan). BM_ModelAssistedWarmAgainstScan: the Ctrl+Space list's
// model-assisted engine with its cache already holding the request, so no
// model is asked (goal: within 2x of the scan). BM_SmartLongLine: the smart
// engine on a single line of a megabyte, which is not searched for names
// (no goal; its time shows that the cost stays linear).
//
// Figures (optimised bench preset, 8 cores at load 32 to 41): smart engine
// median 0.72 to 1.47 ms, 1.1x to 1.4x the scan (13.2 to 18.0 ms, 24x to 34x,
// before the context analyser scanned python names and hints instead of
// matching them); model-assisted warm 0.42 to 0.70 ms, 0.6x to 0.9x.
#include <benchmark/benchmark.h>

#include "bench_services.h"

#include <QSet>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "core/assist/autocomplete/ai_completion_engine.h"
#include "core/assist/autocomplete/smart_completion_engine.h"
#include "core/common/text_utils.h"
#include "generated_python.h"

namespace {

using Clock = std::chrono::steady_clock;
using zelo::assist::autocomplete::AICompletionEngine;
using zelo::assist::autocomplete::CompletionChat;
using zelo::assist::autocomplete::SmartCompletionEngine;

// The editor's text: the generated module, a word begun on the last line,
// and the editor's closing line break.
const QString& source() {
  static const QString text = QString::fromUtf8(zelo::bench::generated_python_source(10000)) + "to\n";
  return text;
}
// The cursor before the closing line break; the editor knows it, so it is
// counted once, outside the timed calls.
int64_t cursor() {
  static const int64_t at = zelo::common::cp_length(source()) - 1;
  return at;
}

// The comparison: one pass over the text collecting distinct words with
// the prefix.
size_t prefix_scan(const QString& text, const QString& prefix) {
  QSet<QString> words;
  const QChar* data = text.constData();
  const qsizetype size = text.size();
  qsizetype i = 0;
  while (i < size) {
    if (!(data[i].isLetterOrNumber() || data[i] == QLatin1Char('_'))) {
      ++i;
      continue;
    }
    const qsizetype start = i;
    while (i < size && (data[i].isLetterOrNumber() || data[i] == QLatin1Char('_'))) ++i;
    const QStringView word(data + start, i - start);
    if (word.startsWith(prefix) && word.size() > prefix.size()) words.insert(word.toString());
  }
  return static_cast<size_t>(words.size());
}

class FixedChat final : public CompletionChat {
 public:
  std::optional<zelo::assist::autocomplete::CompletionReply> ask(const QString&,
                                                                 const zelo::common::StopEvent&) override {
    const QString reply = QStringLiteral("total\ntop_level()");
    return zelo::assist::autocomplete::CompletionReply{reply, reply};
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <typename Measured>
void against_scan(benchmark::State& state, Measured measured) {
  std::vector<double> ms, scan_ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(prefix_scan(source(), QStringLiteral("to")));
    auto t1 = Clock::now();
    measured();
    auto t2 = Clock::now();
    scan_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  state.counters["median_ms"] = median(ms);
  state.counters["scan_median_ms"] = median(scan_ms);
  state.counters["ratio"] = median(ms) / median(scan_ms);
}

void BM_SmartAgainstScan(benchmark::State& state) {
  const SmartCompletionEngine engine;
  against_scan(state, [&] {
    benchmark::DoNotOptimize(engine.generate_completions(source(), cursor(), QStringLiteral("bench.py")));
  });
}
BENCHMARK(BM_SmartAgainstScan)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ModelAssistedWarmAgainstScan(benchmark::State& state) {
  AICompletionEngine engine(std::make_shared<FixedChat>(), 1000);
  engine.get_completions(source(), cursor(), QStringLiteral("bench.py"));
  against_scan(state, [&] {
    benchmark::DoNotOptimize(engine.get_completions(source(), cursor(), QStringLiteral("bench.py")));
  });
}
BENCHMARK(BM_ModelAssistedWarmAgainstScan)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SmartLongLine(benchmark::State& state) {
  const SmartCompletionEngine engine;
  const QString text = "import os\n" + QString(1 << 20, QLatin1Char('a')) + " = x: y\n";
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(engine.generate_completions(text, zelo::common::cp_length(text) - 3, "long.py"));
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1000);
  }
  state.counters["median_ms"] = median(ms);
}
BENCHMARK(BM_SmartLongLine)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

ZELO_BENCHMARK_MAIN()
