// Ctrl+R on the generated 10,000-line Python file until the suggestion list
// is ready, against one parse of the same text through the syntax service in
// the same run (goal: within 2x). The keys run over an editor port on a
// plain text and a scheduler whose posted calls this thread runs, timed one
// by one: "max_ui_slice_ms" is the longest stretch the UI thread would be
// busy (the key press, then the result step; goal: under 50 ms).
//
// The second run adds 200 top-level functions and a module-level list
// building to the same file, so that pattern rewrites are made and their
// results go through the compile check before they are offered (one more
// helper request; goal: within 2.5x of one parse).
#include <benchmark/benchmark.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/analysis/python_syntax_service.h"
#include "core/assist/editor_port.h"
#include "core/assist/feature_progress_sink.h"
#include "bench_services.h"
#include "core/assist/quality/refactoring_keys.h"
#include "generated_python.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zelo::assist;
using namespace zelo::assist::quality;

const QString& source() {
  static const QString text = QString::fromUtf8(zelo::bench::generated_python_source(10000));
  return text;
}

// The generated file with rewrites to offer: type hints and a list building.
const QString& source_with_rewrites() {
  static const QString text = [] {
    QString out = source();
    for (int i = 0; i < 200; ++i) out += QStringLiteral("\n\ndef report_%1(value):\n    print(value, %1)\n").arg(i);
    out += QStringLiteral("\n\nitems = [1, 2, 3]\nresult = []\nfor item in items:\n    result.append(item * 2)\n");
    return out;
  }();
  return text;
}

class TextPort final : public EditorPort {
 public:
  explicit TextPort(const QString& text) : text_(text) {}
  QString document_text() const override { return text_ + QLatin1Char('\n'); }
  EditorCursor cursor() const override { return {}; }
  void replace_range(int64_t, int64_t, const QString&) override {}
  std::optional<QRect> cursor_box() const override { return std::nullopt; }
  QString active_file_path() const override { return QStringLiteral("/bench/generated.py"); }

 private:
  const QString& text_;
};

// Posted calls wait here until the benchmark's thread runs them.
class QueueScheduler final : public zelo::common::UiScheduler {
 public:
  TimerId call_later(int, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
    return ++next_;
  }
  void cancel(TimerId) override {}
  std::function<void()> take() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !queue_.empty(); });
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    return fn;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  TimerId next_ = 0;
};

class CountingPopup final : public RefactoringPopupView {
 public:
  void open(const std::vector<RefactoringSuggestion>& shown, std::function<void(int)>) override {
    items = shown.size();
  }
  void close() override {}
  size_t items = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void suggestions_against_parse(benchmark::State& state, const QString& text) {
  zelo::analysis::PythonSyntaxService& python = zelo::analysis::get_python_syntax_service();
  python.parse(QStringLiteral("x = 1\n"));  // the helper is running before timing starts
  TextPort port(text);
  CountingPopup popup;
  NullFeatureProgressSink progress;
  auto scheduler = std::make_shared<QueueScheduler>();
  RefactoringKeysParts parts;
  parts.editor = &port;
  parts.popup = &popup;
  parts.progress = &progress;
  parts.chat = [](const QString&, const QString&) {};
  parts.scheduler = scheduler;
  RefactoringKeys keys(std::move(parts));

  std::vector<double> ms, parse_ms;
  double max_slice = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(python.parse(text).parsed());
    parse_ms.push_back(ms_since(t0));

    const auto t1 = Clock::now();
    keys._show_refactoring_suggestions();
    max_slice = std::max(max_slice, ms_since(t1));
    auto result_step = scheduler->take();
    const auto t2 = Clock::now();
    result_step();
    max_slice = std::max(max_slice, ms_since(t2));
    ms.push_back(ms_since(t1));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["median_ms"] = median(ms);
  state.counters["parse_median_ms"] = median(parse_ms);
  state.counters["ratio"] = median(ms) / median(parse_ms);
  state.counters["max_ui_slice_ms"] = max_slice;
  state.counters["items"] = static_cast<double>(popup.items);
}

void BM_SuggestionsAgainstParse(benchmark::State& state) { suggestions_against_parse(state, source()); }
BENCHMARK(BM_SuggestionsAgainstParse)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CheckedRewritesAgainstParse(benchmark::State& state) { suggestions_against_parse(state, source_with_rewrites()); }
BENCHMARK(BM_CheckedRewritesAgainstParse)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

ZELO_BENCHMARK_MAIN()
