// The editor's encoding guess reads every byte of the file it opens, so a
// letter after the first MiB still counts. Its cost on the largest file the
// gateway reads (50 MB, `max_file_size_mb`), beside decoding the same bytes
// (which opening the file does anyway) in the same run:
//
//   BM_GuessTurkishAfterAscii: ASCII lines with one Turkish line at the end
//     (ASCII is skipped eight bytes at a time).
//   BM_GuessTurkishThroughout: Turkish on every line (every word with a
//     non-ASCII letter is read).
//   BM_GuessCyrillicThroughout: text of another script, where the detector
//     also reads a sample of the lines and the whole file is decoded and
//     encoded once more to check that no byte is lost.
//
// Reported: "guess_s", "decode_s" (Qt's decoder, the whole file) and
// "guess_over_decode". Goal: under half a second for Turkish and Western
// text, the files this application's users open; under two seconds for
// another script.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>
#include <QTextCodec>
#include <algorithm>
#include <chrono>
#include <string>

#include "bench_services.h"
#include "core/workspace/encoding_guess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype kFileBytes = qsizetype{50} << 20;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

QByteArray in(const char* encoding, const char* text) {
  return QTextCodec::codecForName(encoding)->fromUnicode(QString::fromUtf8(text));
}

QByteArray repeated_to_size(const QByteArray& line) {
  return line.repeated(static_cast<int>(kFileBytes / line.size()));
}

void time_guess(benchmark::State& state, const std::string& what, const QByteArray& bytes, const char* expected,
                double goal_s) {
  QTextCodec* codec = QTextCodec::codecForName(expected);
  double guess_total = 0;
  double decode_total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const zelo::workspace::EncodingGuess guess = zelo::workspace::guess_encoding(bytes);
    const auto guessed = Clock::now();
    const QString text = codec->toUnicode(bytes);
    const auto decoded = Clock::now();
    benchmark::DoNotOptimize(text.size());
    if (guess.encoding != codec->name()) {
      state.SkipWithError(("guessed " + guess.encoding.toStdString()).c_str());
      break;
    }
    const double guess_s = seconds(guessed - start);
    const double decode_s = seconds(decoded - guessed);
    guess_total += guess_s;
    decode_total += decode_s;
    zelo::bench::report_goal(state, what, "guess_s", guess_s, goal_s);
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["decode_s"] = decode_total / n;
  state.counters["guess_over_decode"] = decode_total > 0 ? guess_total / decode_total : 0;
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_GuessTurkishAfterAscii(benchmark::State& state) {
  const QByteArray bytes = repeated_to_size("    total = total + value  # plain ASCII line\n") +
                           in("windows-1254", "# Güneşli günler geçti; şimdi soğuk kış geldi.\n");
  time_guess(state, "Guess of 50 MB of ASCII and a Turkish line", bytes, "windows-1254", 0.5);
}
BENCHMARK(BM_GuessTurkishAfterAscii)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GuessTurkishThroughout(benchmark::State& state) {
  const QByteArray bytes =
      repeated_to_size(in("windows-1254", "print(\"Güneşli günler geçti; şimdi soğuk kış geldi.\")\n"));
  time_guess(state, "Guess of 50 MB of Turkish", bytes, "windows-1254", 0.5);
}
BENCHMARK(BM_GuessTurkishThroughout)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GuessCyrillicThroughout(benchmark::State& state) {
  const QByteArray bytes = repeated_to_size(in("windows-1251", "# Привет мир, как дела? Всё хорошо, спасибо.\n"));
  time_guess(state, "Guess of 50 MB of Cyrillic", bytes, "windows-1251", 2.0);
}
BENCHMARK(BM_GuessCyrillicThroughout)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

ZELO_BENCHMARK_MAIN()
