// Parsing Python source through the long-lived syntax helper against
// starting a fresh interpreter for every request, on a 500-line file.
// Each benchmark reports the median time of one request ("median_ms").
#include <benchmark/benchmark.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <vector>

#include "bench_services.h"
#include "core/common/child_process.h"
#include "core/common/text_utils.h"
#include "core/analysis/python_syntax_service.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds exactly `lines` lines for any count from 4 up: 4 header lines, then 6-line functions
// while a whole one fits, then single-line fillers. For 500, 82 functions bring n to 496 and four
// "x = 1" lines finish it.
QString make_source(int lines) {
  QString out = QStringLiteral("import os\nfrom typing import List\n\n\n");
  int n = 4;
  for (int i = 0; n + 6 <= lines; ++i) {
    // Both %1 markers take the same i, so function names stay distinct.
    out += QStringLiteral("def function_%1(items: List[int], scale=2):\n"
                          "    \"\"\"Scale the items.\"\"\"\n"
                          "    total = sum(x * scale for x in items if x > %1)\n"
                          "    return os.path.join(str(total), \"out\")\n"
                          "\n"
                          "\n")
               .arg(i);
    n += 6;
  }
  while (n++ < lines) out += QStringLiteral("x = 1\n");
  return out;
}

// Sorts the caller's samples in place. An even count takes the upper middle one: index 100 of 200,
// index 5 of 10.
void report_median(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
}

void BM_HelperParse500Lines(benchmark::State& state) {
  const QString source = make_source(500);
  // Built once outside the timed loop, so the iterations share one service.
  zelo::analysis::PythonSyntaxService service;
  if (!service.available()) {
    state.SkipWithError("no Python interpreter");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Argument 0 times parse(), 1 times outline().
    const auto result = state.range(0) ? service.outline(source) : service.parse(source);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result.parsed()) state.SkipWithError("parse failed");
    // Manual time is given in seconds, while the samples for the median are kept in milliseconds.
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1000.0);
  }
  report_median(state, ms);
}
BENCHMARK(BM_HelperParse500Lines)->Arg(0)->Arg(1)->ArgNames({"outline"})->Iterations(200)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FreshInterpreterPerRequest500Lines(benchmark::State& state) {
  // Converted before the loop, so the encoding is not part of the measured time.
  const std::string source = zelo::common::to_utf8(make_source(500));
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    zelo::common::ChildProcess child;
    zelo::common::ChildProcessOptions opts;
    // "ok" is printed only if ast.parse raises nothing; a syntax error leaves stdout without it,
    // which the check below detects.
    opts.argv = {"python3", "-I", "-c", "import ast, sys; ast.parse(sys.stdin.read()); print('ok')"};
    opts.stderr_mode = zelo::common::ChildProcessOptions::Redirect::Null;
    if (!child.start(opts)) {
      state.SkipWithError("no python3");
      return;
    }
    child.write_stdin(source);
    // sys.stdin.read() returns only at end of input, so the pipe must be closed before the output
    // is read.
    child.close_stdin();
    const auto out = child.read_all(zelo::common::ChildProcess::Stream::Stdout, std::chrono::seconds(60));
    // Waiting inside the timed span counts the interpreter's exit as well as its start.
    child.wait();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (out.data.find("ok") == std::string::npos) state.SkipWithError("parse failed");
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1000.0);
  }
  report_median(state, ms);
}
BENCHMARK(BM_FreshInterpreterPerRequest500Lines)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

ZELO_BENCHMARK_MAIN()
