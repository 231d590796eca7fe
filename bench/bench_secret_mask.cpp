// Cost of masking the keys a request carried in the largest error body a
// provider's answer may have (16 MB, what the provider road reads at most):
// a JSON body that quotes the key in several spellings, and a hostile one
// made of near misses (the key's first characters percent-encoded again and
// again), which makes the matcher try every position. Goal: under a second
// for either on the worker thread that reads the answer (it never runs on
// the UI thread).
#include <benchmark/benchmark.h>

#include <QString>

#include "core/common/secret_mask.h"

namespace {

using zelo::common::SecretMask;

constexpr int kBodyBytes = 16 * 1024 * 1024;

SecretMask request_mask() {
  SecretMask mask;
  mask.add(QStringLiteral("Bearer sk-proj-Ab/9+x=ZkQ7fT2mW4pL8vR1nY6cH3dJ5gS0aE"));
  mask.add(QStringLiteral("sk-proj-Ab/9+x=ZkQ7fT2mW4pL8vR1nY6cH3dJ5gS0aE"));
  return mask;
}

// A JSON error body of log-like lines, quoting the key now and then.
QString quoting_body() {
  QString out = QStringLiteral("{\"error\":{\"message\":\"");
  int i = 0;
  while (out.size() < kBodyBytes) {
    out += QStringLiteral("request %1 refused for model gpt-4o at 2026-01-0%2T10:00:00Z; ").arg(i).arg(i % 9);
    if (i % 5000 == 0) out += QStringLiteral(R"(key sk-proj-Ab\/9\u002bx\u003dZkQ7fT2mW4pL8vR1nY6cH3dJ5gS0aE; )");
    if (i % 7000 == 0) out += QStringLiteral("key=sk-proj-Ab%2F9%2Bx%3DZkQ7fT2mW4pL8vR1nY6cH3dJ5gS0aE ");
    ++i;
  }
  return out + QStringLiteral("\"}}");
}

// Near misses only: the key's beginning in percent-encoding, never the key.
QString hostile_body() { return QStringLiteral("%73%6B%2D%70%72%6F%6A%2D%41%62%2F ").repeated(kBodyBytes / 34); }

void BM_MaskQuotingBody(benchmark::State& state) {
  const SecretMask mask = request_mask();
  const QString body = quoting_body();
  for (auto _ : state) benchmark::DoNotOptimize(mask.apply(body));
  state.SetBytesProcessed(state.iterations() * body.size() * 2);
}
BENCHMARK(BM_MaskQuotingBody)->Unit(benchmark::kMillisecond);

void BM_MaskHostileBody(benchmark::State& state) {
  const SecretMask mask = request_mask();
  const QString body = hostile_body();
  for (auto _ : state) benchmark::DoNotOptimize(mask.apply(body));
  state.SetBytesProcessed(state.iterations() * body.size() * 2);
}
BENCHMARK(BM_MaskHostileBody)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
