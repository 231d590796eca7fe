// Cost of masking secrets in the largest text the application masks: a
// provider's error body (16 MB, what the provider road reads at most,
// masked on the turn's worker) and a reply as it streams.
//
// - Long runs: a body made of one character that begins escapes ("\",
//   "%") or of entity starts ("&#"), of the key's first 40 characters again
//   and again, of the Base64 of those, of a data URI of random bytes, or of
//   plain letters, 1 MB and 16 MB, is masked beside one plain memchr pass of
//   the same bytes in the same iteration. Goal: at most 3 times that pass
//   (a run that repeats is read to its end once and mostly left out of the
//   search, a start inside it standing for all the others; Base64 is
//   decoded only where its bytes may be printable text).
// - A JSON body of log lines quoting the key now and then in several
//   spellings, 16 MB of Base64 lines (each decoded and searched, with a
//   short password held), and a body of near misses (the key's first characters
//   percent-encoded again and again, each followed by a different number,
//   so no run repeats), which makes the matcher try a spelling at every
//   "%": goals of one second, one second and two seconds on the worker
//   thread.
#include <benchmark/benchmark.h>

#include <QString>
#include <chrono>
#include <cstring>
#include <string>

#include "bench_services.h"
#include "core/common/secret_mask.h"

namespace {

using zelo::common::SecretMask;

constexpr int kLargeBody = 16 * 1024 * 1024;

// What a request to a provider carries, and the other secrets the
// application holds.
SecretMask held_mask() {
  SecretMask mask;
  mask.add(QStringLiteral("Bearer sk-proj-Ab/9+x=ZkQ7fT2mW4pL8vR1nY6cH3dJ5gS0aE"));
  mask.add(QStringLiteral("sk-proj-Ab/9+x=ZkQ7fT2mW4pL8vR1nY6cH3dJ5gS0aE"));
  mask.add(QStringLiteral("sk-kimi-7Hq2Lm9Xv4Tr8Wn3Pz6Yb1Cd5Ef0Gh"));
  mask.add(QStringLiteral("zelonet-token-0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
  return mask;
}

// A JSON error body of log-like lines, quoting the key now and then.
QString quoting_body() {
  QString out = QStringLiteral("{\"error\":{\"message\":\"");
  int i = 0;
  while (out.size() < kLargeBody) {
    out += QStringLiteral("request %1 refused for model gpt-4o at 2026-01-0%2T10:00:00Z; ").arg(i).arg(i % 9);
    if (i % 5000 == 0) out += QStringLiteral(R"(key sk-proj-Ab\/9\u002bx\u003dZkQ7fT2mW4pL8vR1nY6cH3dJ5gS0aE; )");
    if (i % 7000 == 0) out += QStringLiteral("key=sk-proj-Ab%2F9%2Bx%3DZkQ7fT2mW4pL8vR1nY6cH3dJ5gS0aE ");
    ++i;
  }
  return out + QStringLiteral("\"}}");
}

// Base64 data (an upload echoed back, an image quoted in a page) in lines of
// 76 characters, and among them, now and then, a password inside a JSON
// text that is Base64-encoded: every run is decoded and the decoded text
// searched.
QString base64_body() {
  QString out;
  QByteArray block(57, '\0');
  quint32 state = 1;
  int i = 0;
  while (out.size() < kLargeBody) {
    for (char& b : block) {
      state = state * 1664525u + 1013904223u;
      b = static_cast<char>(state >> 24);
    }
    out += QString::fromLatin1(block.toBase64()) + QLatin1Char('\n');
    if (++i % 5000 == 0) {
      out += QString::fromLatin1(QByteArray(R"({"user":"ops","password":"Zq7\/pW3=xK9"})").toBase64()) +
             QLatin1Char('\n');
    }
  }
  return out;
}

// Near misses only: the key's beginning in percent-encoding, never the key,
// and never the same run twice.
QString near_miss_body() {
  QString out;
  int i = 0;
  while (out.size() < kLargeBody) {
    out += QStringLiteral("%73%6B%2D%70%72%6F%6A%2D%41%62%2F%39%2B") + QString::number(i++) + QLatin1Char(' ');
  }
  return out;
}

// Masks `body` once per iteration, judged against `goal_s` as `what`.
void mask_body(benchmark::State& state, const QString& body, const std::string& what, double goal_s,
               const SecretMask& mask = held_mask()) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    QString masked = mask.apply(body);
    benchmark::DoNotOptimize(masked);
    zelo::bench::report_goal(state, what, "mask_s",
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), goal_s);
  }
  state.SetBytesProcessed(state.iterations() * body.size() * 2);
}

void BM_MaskQuotingBody(benchmark::State& state) {
  mask_body(state, quoting_body(), "16 MB error body quoting the key", 1.0);
}
BENCHMARK(BM_MaskQuotingBody)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MaskBase64Body(benchmark::State& state) {
  // A short password held beside the keys: runs of a few characters are
  // long enough to hold its spellings.
  SecretMask mask = held_mask();
  mask.add(QStringLiteral("Zq7/pW3=xK9"));
  mask_body(state, base64_body(), "16 MB of Base64 lines", 1.0, mask);
}
BENCHMARK(BM_MaskBase64Body)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MaskNearMisses(benchmark::State& state) { mask_body(state, near_miss_body(), "16 MB of near misses", 2.0); }
BENCHMARK(BM_MaskNearMisses)->Unit(benchmark::kMillisecond)->Iterations(3);

enum class Run { backslashes, percent_signs, entity_starts, key_prefix, key_prefix_base64, data_uri, letters };

// `unit` again and again, `size` units in all.
QString repeated_to(const QString& unit, int size) {
  return unit.repeated(size / static_cast<int>(unit.size()) + 1).left(size);
}

QString hostile_run(Run run, int size) {
  const QString prefix = QStringLiteral("sk-proj-Ab/9+x=ZkQ7fT2mW4pL8vR1nY6cH3dJ5gS0aE").left(40);
  switch (run) {
    case Run::backslashes: return QString(size, QLatin1Char('\\'));
    case Run::percent_signs: return QString(size, QLatin1Char('%'));
    case Run::entity_starts: return QStringLiteral("&#").repeated(size / 2);
    case Run::key_prefix: return repeated_to(prefix, size);
    case Run::key_prefix_base64:
      return QString::fromLatin1(prefix.toUtf8().repeated(size / 40 * 3 / 4 + 1).toBase64()).left(size);
    case Run::data_uri: {
      QByteArray bytes(size / 4 * 3, '\0');
      quint32 state = 7;
      for (char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
      }
      return (QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64())).left(size);
    }
    case Run::letters: return repeated_to(QStringLiteral("abcdefghijklmnopqrstuvwxyz"), size);
  }
  return {};
}

const char* run_name(Run run) {
  switch (run) {
    case Run::backslashes: return "backslashes";
    case Run::percent_signs: return "percent signs";
    case Run::entity_starts: return "entity starts";
    case Run::key_prefix: return "the key's first 40 characters repeated";
    case Run::key_prefix_base64: return "Base64 of the key's first 40 characters repeated";
    case Run::data_uri: return "a data URI of random bytes";
    case Run::letters: return "plain letters";
  }
  return "";
}

// A byte the body does not hold, so that memchr reads it all.
int absent_byte(const QString& body) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.constData());
  const size_t size = static_cast<size_t>(body.size()) * sizeof(QChar);
  for (int b = 0xFF; b > 0; --b) {
    if (!std::memchr(bytes, b, size)) return b;
  }
  return 0;
}

void BM_MaskHostileRun(benchmark::State& state) {
  const auto run = static_cast<Run>(state.range(0));
  const int size = static_cast<int>(state.range(1));
  const SecretMask mask = held_mask();
  const QString body = hostile_run(run, size);
  const int needle = absent_byte(body);
  const size_t bytes = static_cast<size_t>(body.size()) * sizeof(QChar);
  const std::string what = std::string(size >= kLargeBody ? "16 MB" : "1 MB") + " of " + run_name(run) +
                           ", masking / one memchr pass";
  for (auto _ : state) {
    // Each timed several times, the best kept: a 1 MB pass takes tens of
    // microseconds, less than one preemption of a busy machine.
    double pass = 1e9;
    double masking = 1e9;
    for (int round = 0; round < 5; ++round) {
      auto start = std::chrono::steady_clock::now();
      const void* found = std::memchr(body.constData(), needle, bytes);
      benchmark::DoNotOptimize(found);
      pass = std::min(pass, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      start = std::chrono::steady_clock::now();
      QString masked = mask.apply(body);
      benchmark::DoNotOptimize(masked);
      masking = std::min(masking, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["memchr_ms"] = pass * 1000.0;
    state.counters["mask_ms"] = masking * 1000.0;
    zelo::bench::report_goal(state, what, "x_memchr", masking / pass, 3.0);
  }
}
BENCHMARK(BM_MaskHostileRun)
    ->ArgsProduct({{static_cast<int>(Run::backslashes), static_cast<int>(Run::percent_signs),
                    static_cast<int>(Run::entity_starts), static_cast<int>(Run::key_prefix),
                    static_cast<int>(Run::key_prefix_base64), static_cast<int>(Run::data_uri),
                    static_cast<int>(Run::letters)},
                   {1024 * 1024, kLargeBody}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

ZELO_BENCHMARK_MAIN();
