// A snapshot of a 2,000-file, 100 MB project against `cp -r` of the same tree
// plus a sync of the copy, in the same run (goal: within 2.5x); the growth of
// the peak resident memory while snapshotting (goal: under 32 MB, flat when
// the project doubles: the 4,000-file arm); and the restore of the snapshot.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>

#include "core/session/project_snapshot.h"

namespace {

using namespace zelo;

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Project {
  explicit Project(int files) {
    root = dir.filePath("project");
    QByteArray block(50 * 1024, '\0');
    for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + files) & 0xff);
    for (int i = 0; i < files; ++i) {
      const QString path = QStringLiteral("%1/pkg%2/mod%3.bin").arg(root).arg(i % 40).arg(i);
      QDir().mkpath(QFileInfo(path).path());
      QFile f(path);
      if (f.open(QIODevice::WriteOnly)) f.write(block);
    }
    snapshots = dir.filePath("snapshots");
  }
  QTemporaryDir dir;
  QString root;
  QString snapshots;
};

Project& project(int files) {
  static Project small(2000);
  static Project large(4000);
  return files == 2000 ? small : large;
}

void BM_Snapshot(benchmark::State& state) {
  Project& p = project(static_cast<int>(state.range(0)));
  const long before = peak_rss_kb();
  for (auto _ : state) {
    auto stored = session::store_project_snapshot(p.root, p.snapshots);
    if (!stored) state.SkipWithError("snapshot failed");
    state.PauseTiming();
    QDir(p.snapshots).removeRecursively();
    state.ResumeTiming();
  }
  state.counters["peak_growth_mb"] = static_cast<double>(peak_rss_kb() - before) / 1024.0;
}
BENCHMARK(BM_Snapshot)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CopyTreeAndSync(benchmark::State& state) {
  Project& p = project(2000);
  const QString copy = p.dir.filePath("copy");
  const std::string command = QStringLiteral("cp -r '%1' '%2' && sync -f '%2'").arg(p.root, copy).toStdString();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    QDir(copy).removeRecursively();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CopyTreeAndSync)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Restore(benchmark::State& state) {
  Project& p = project(2000);
  auto stored = session::store_project_snapshot(p.root, p.snapshots);
  auto content = session::load_snapshot(*session::snapshot_file_path(p.snapshots, stored->id));
  for (auto _ : state) {
    const session::RestoreReport report = session::restore_snapshot(p.root, *content);
    if (!report.failed.isEmpty()) state.SkipWithError("restore failed");
  }
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
