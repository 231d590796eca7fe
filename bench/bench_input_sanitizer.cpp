// Cost of screening a large tool output (360 KB of build and test log) in
// the model-prompt context (what the engine does with every message of every
// call) and in the general context (all 60 category patterns), plus the
// reply guards on a 2 MB whole reply.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <QString>

#include "bench_services.h"
#include "core/engine/input_sanitizer.h"
#include "core/engine/response_guards.h"

namespace {

using namespace zelo::engine;

// About 360 KB of lines such as a build and a test run print.
QString tool_output() {
  QString out;
  int i = 0;
  while (out.size() < 360 * 1024) {
    out += QStringLiteral("src/module_%1/file_%2.py:%3:5: warning: unused variable 'value_%2' [-Wunused]\n")
               .arg(i % 17)
               .arg(i)
               .arg(i * 7 % 400);
    if (i % 25 == 0) out += QStringLiteral("tests/test_%1.py::test_case_%1 PASSED [ %2%]\n").arg(i).arg(i % 100);
    if (i % 90 == 0) out += QStringLiteral("  -- query: SELECT id FROM users WHERE token = ?\n");
    ++i;
  }
  return out;
}

// The worst shape for the "word, anything, =" patterns: the word often,
// the "=" never.
QString hostile_output() { return QStringLiteral("password secret token ").repeated(360 * 1024 / 22); }

// Keep the report clean: the screening and the guards log what they find.
// Their logs exist once used; the level then applies to them too.
const bool kQuietLog = [] {
  InputSanitizer().sanitize(QStringLiteral("a && b"));
  ResponseGuards().reset_response_history();
  spdlog::set_level(spdlog::level::err);
  return true;
}();

void BM_Screen(benchmark::State& state, QString (*make_text)(), SanitizeContext context) {
  InputSanitizer sanitizer;
  const QString text = make_text();
  for (auto _ : state) benchmark::DoNotOptimize(sanitizer.sanitize(text, context));
  state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK_CAPTURE(BM_Screen, model_prompt, tool_output, SanitizeContext::AI_PROMPT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Screen, general, tool_output, SanitizeContext::GENERAL)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Screen, general_hostile, hostile_output, SanitizeContext::GENERAL)
    ->Unit(benchmark::kMillisecond);

void BM_GuardTwoMegabyteReply(benchmark::State& state) {
  ResponseGuards guards(ResponseLimits{10, 16384, 120});
  const QString reply = QStringLiteral("word ").repeated(2 * 1024 * 1024 / 5);
  for (auto _ : state) {
    QString text = guards.enforce_thought_limit(guards.enforce_response_limits(reply));
    benchmark::DoNotOptimize(guards.detect_loop(text));
  }
}
BENCHMARK(BM_GuardTwoMegabyteReply)->Unit(benchmark::kMillisecond);

}  // namespace

ZELO_BENCHMARK_MAIN()
