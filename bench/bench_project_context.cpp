// Understanding a whole project (the structure walk, every file's names and
// complexity, the context rules) against the least any analysis must do: a
// plain walk that reads each file once and parses each Python file once
// through the same syntax service, in the same run.
//
// The project is generated: 5,000 files in 500 folders, a third of them
// Python, the rest script and notes. Counters: "ours_ms", "plain_ms" and
// "ratio" (goal: at most 2). The memory benchmark grows the files to 300 MB
// in all (every file, the Python ones too, sized to the asked length) and
// reports "peak_growth_mb", the growth of the process's peak resident size
// during one analysis (goal: under 64).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "bench_services.h"
#include "core/analysis/python_syntax_service.h"
#include "core/assist/project/context_understanding_engine.h"
#include "generated_python.h"
#include "plain_file_read.h"

namespace {

using zelo::bench::Clock;
using zelo::bench::ms_since;

constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 10;

QByteArray sized(QByteArray seed, const QByteArray& filler, qint64 bytes) {
  while (seed.size() + filler.size() <= bytes) seed += filler;
  return seed;
}

// A generated Python module about `bytes` long: the line count is scaled
// by the size a first guess gave.
QByteArray python_of_size(qint64 bytes) {
  const int guess = std::max<int>(20, static_cast<int>(bytes / 30));
  const auto size = zelo::bench::generated_python_source(guess).size();
  return zelo::bench::generated_python_source(std::max<int>(20, static_cast<int>(guess * bytes / size)));
}

// Writes the project, every file about `file_bytes` long; gives its size.
qint64 generate_project(const QString& root, qint64 file_bytes) {
  qint64 total = 0;
  const QByteArray python = python_of_size(file_bytes);
  const QByteArray script = sized("import React from 'react';\nconst api = require('./api');\n",
                                  "function handle(req, res) { if (req.ok) { res.send(1); } }\n", file_bytes);
  const QByteArray notes = sized("# Notes\n", "Orders and payments are reconciled every night.\n", file_bytes);
  for (int f = 0; f < kFolders; ++f) {
    const QString folder = QStringLiteral("%1/pkg%2/mod%3").arg(root).arg(f / 10).arg(f % 10);
    QDir().mkpath(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      const int kind = (f * kFilesPerFolder + i) % 3;
      const char* ext = kind == 0 ? "py" : kind == 1 ? "js" : "md";
      QFile out(QStringLiteral("%1/file_%2.%3").arg(folder).arg(i).arg(QLatin1String(ext)));
      out.open(QIODevice::WriteOnly);
      total += out.write(kind == 0 ? python : kind == 1 ? script : notes);
    }
  }
  return total;
}

// The least any analysis does: every file read once, every Python file
// parsed once.
void plain_walk(const QString& root) {
  auto& python = zelo::analysis::get_python_syntax_service();
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QByteArray bytes = zelo::bench::plain_read(path);
    if (path.endsWith(QLatin1String(".py"))) benchmark::DoNotOptimize(python.tree(QString::fromUtf8(bytes)));
    benchmark::DoNotOptimize(bytes.size());
  }
}

double status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size()));
  return 0.0;
}

void BM_UnderstandProjectContext(benchmark::State& state) {
  QTemporaryDir dir;
  generate_project(dir.path(), 2048);
  if (!zelo::analysis::get_python_syntax_service().available()) {
    state.SkipWithError("no Python interpreter");
    return;
  }
  zelo::assist::project::ContextUnderstandingEngine engine;
  plain_walk(dir.path());  // warms the page cache and the helper
  for (auto _ : state) {
    auto start = Clock::now();
    const auto context = engine.understand_project_context(dir.path());
    const double ours = ms_since(start);
    if (context.project_structure.total_files != kFolders * kFilesPerFolder) state.SkipWithError("files missing");
    start = Clock::now();
    plain_walk(dir.path());
    const double plain = ms_since(start);
    state.SetIterationTime((ours + plain) / 1000.0);
    state.counters["ours_ms"] = ours;
    state.counters["plain_ms"] = plain;
    state.counters["ratio"] = ours / plain;
  }
}
BENCHMARK(BM_UnderstandProjectContext)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_UnderstandProjectMemory(benchmark::State& state) {
  QTemporaryDir dir;
  // 5,000 files of about 62 kB: some 300 MB.
  const qint64 bytes = generate_project(dir.path(), 62 * 1024);
  if (!zelo::analysis::get_python_syntax_service().available()) {
    state.SkipWithError("no Python interpreter");
    return;
  }
  zelo::assist::project::ContextUnderstandingEngine engine;
  for (auto _ : state) {
    // Resets the peak to the current resident size.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const double before = status_kb("VmRSS");
    const auto start = Clock::now();
    const auto context = engine.understand_project_context(dir.path());
    const double ms = ms_since(start);
    benchmark::DoNotOptimize(context.technology_stack.size());
    state.SetIterationTime(ms / 1000.0);
    state.counters["peak_growth_mb"] = (status_kb("VmHWM") - before) / 1024.0;
    state.counters["project_mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  }
}
BENCHMARK(BM_UnderstandProjectMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

ZELO_BENCHMARK_MAIN();
