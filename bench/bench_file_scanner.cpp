// Reading a 200 MB text file through the scanner cache (get_scanner +
// read_all, decoded to text) against a plain read() of the same file into a
// byte buffer, in the same run. Reports the time of each and their ratio
// (goal: the cached scanner read within 1.5x of the plain read), the time of
// a first read that also opens and indexes the file, and a plain read plus
// UTF-8 decoding for reference. The file is generated in a temporary folder
// and removed afterwards.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <vector>

#include "bench_services.h"
#include "core/workspace/scanner_cache.h"
#include "plain_file_read.h"

namespace {

constexpr int64_t kFileBytes = 200LL * 1024 * 1024;
QString g_path;

using zelo::bench::Clock;
using zelo::bench::ms_since;
using zelo::bench::plain_read;

void create_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) std::abort();
  QByteArray block;
  int line = 0;
  while (block.size() < (1 << 20)) {
    block += "    const value_" + QByteArray::number(line) + " = compute(" + QByteArray::number(line * 7) +
             "); // satır açıklaması\n";
    ++line;
  }
  for (int64_t written = 0; written < kFileBytes;) {
    const int64_t n = std::min<int64_t>(block.size(), kFileBytes - written);
    f.write(block.constData(), n);
    written += n;
  }
}

void BM_ScannerVersusPlainRead(benchmark::State& state) {
  // Warm the page cache and the scanner cache once.
  benchmark::DoNotOptimize(plain_read(g_path));
  zelo::workspace::release_scanner(g_path);
  const auto first_start = Clock::now();
  benchmark::DoNotOptimize(zelo::workspace::get_scanner(g_path)->read_all());
  const double first_ms = ms_since(first_start);

  double plain_ms = 0, decoded_ms = 0, scanner_ms = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      QByteArray bytes = plain_read(g_path);
      benchmark::DoNotOptimize(bytes.data());
    }
    plain_ms += ms_since(start);

    start = Clock::now();
    {
      QString text = QString::fromUtf8(plain_read(g_path));
      benchmark::DoNotOptimize(text.data());
    }
    decoded_ms += ms_since(start);

    start = Clock::now();
    {
      QString text = zelo::workspace::get_scanner(g_path)->read_all();
      benchmark::DoNotOptimize(text.data());
    }
    scanner_ms += ms_since(start);
    ++runs;
  }
  state.counters["plain_read_ms"] = plain_ms / runs;
  state.counters["plain_read_decode_ms"] = decoded_ms / runs;
  state.counters["scanner_cached_ms"] = scanner_ms / runs;
  state.counters["scanner_first_read_ms"] = first_ms;
  state.counters["ratio_scanner_to_plain"] = scanner_ms / plain_ms;
  state.counters["ratio_scanner_to_plain_decode"] = scanner_ms / decoded_ms;
  state.SetBytesProcessed(kFileBytes * runs);
  zelo::workspace::release_scanner(g_path);
}
BENCHMARK(BM_ScannerVersusPlainRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  zelo::bench::BenchServices services;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto dir = std::make_unique<QTemporaryDir>();
  g_path = dir->filePath("large.txt");
  create_file(g_path);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dir.reset();  // removes the 200 MB file
  return 0;
}
