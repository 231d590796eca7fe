// The reply buttons' search/replace by the best window of lines: a near
// miss of 20 lines in a Python file of 5000 lines (every window is a
// candidate, most are cut short by the character bound), and a file whose
// lines all look alike, where the bound helps least. Reports the lines of
// file handled per second.
#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include "bench_services.h"
#include "core/agent/reply_apply_actions.h"

namespace {

using zelo::agent::perform_fuzzy_replace;

constexpr int kLines = 5000;

QString python_file() {
  QStringList lines{QStringLiteral("class Service:")};
  while (lines.size() < kLines) {
    const int i = lines.size();
    lines << QStringLiteral("    def handle_%1(self, value):").arg(i)
          << QStringLiteral("        \"\"\"Handle %1.\"\"\"").arg(i) << QStringLiteral("        if value:")
          << QStringLiteral("            return value * %1").arg(i) << QString() << QStringLiteral("        return None")
          << QString();
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString alike_file() {
  QStringList lines;
  for (int i = 0; i < kLines; ++i) lines << QStringLiteral("    value_%1 = compute(item_%1, factor=%2)").arg(i).arg(i % 7);
  return lines.join(QLatin1Char('\n'));
}

// `count` lines of `text` from `first`, with one character changed.
QString near_miss(const QString& text, int first, int count) {
  QStringList lines = text.split(QLatin1Char('\n')).mid(first, count);
  lines[count / 2] += QLatin1Char('x');
  return lines.join(QLatin1Char('\n'));
}

void BM_FuzzyWindow(benchmark::State& state, const QString& content, const QString& search) {
  if (!perform_fuzzy_replace(content, search, QStringLiteral("replaced")).applied()) {
    state.SkipWithError("the near miss was not applied");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(perform_fuzzy_replace(content, search, QStringLiteral("replaced")));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLines);
}

BENCHMARK_CAPTURE(BM_FuzzyWindow, python_near_miss, python_file(), near_miss(python_file(), 3000, 20))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FuzzyWindow, alike_lines_near_miss, alike_file(), near_miss(alike_file(), 2500, 20))
    ->Unit(benchmark::kMillisecond);

}  // namespace

ZELO_BENCHMARK_MAIN()
