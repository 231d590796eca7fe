// A snapshot of a 2,000-file, 100 MB project against `cp -r` of the same tree
// plus a sync of the copy, in the same run (goal: within 2.5x); the growth of
// the peak resident memory while snapshotting (goal: under 32 MB, flat when
// the project doubles: the 4,000-file arm); and the restore of the snapshot
// (read entry by entry: its time against `cp -r` plus a sync of the same
// tree, timed in the same run (goal: within 3x when every file is written
// back), and its peak memory growth, flat when the project doubles).
//
// The restore arms also report `release_ms`: removing the versions the
// restore kept (so that it can put every file back until it is complete),
// which the application does on its worker once the chat is cut, timed
// apart and never inside the restore's time.
//
// Measured on the shared 8-core machine (ext4 mounted with `discard`), 2,000
// files all changed, when restores still put files in place in 64 MiB
// batches: before replaced files were set aside 6.6 s (yardstick
// 0.31 s, 21x; 4,000 files 15.0 s, 22x; load 18); after, at load 13-23,
// 1.29-1.78 s (CPU 0.9-1.25 s) against a yardstick of 0.35-1.34 s, so
// 1.1-3.7x (4,000 files 3.0-3.4 s, 2.0-3.9x; nothing changed 0.60-0.74 s,
// 1.0-1.9x), release 6-8 s on the worker; at load 35 the wall time is the
// disk queue (6.4 s with 0.95 s of CPU). Peak growth 1.2-1.5 MB at 2,000
// files, 0.3 MB at 4,000 (flat).
//
// The peak is measured per run: writing "5" to /proc/self/clear_refs starts
// a new peak (VmHWM) at the current resident size.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "bench_services.h"
#include "core/session/project_restore.h"
#include "core/session/project_snapshot.h"

namespace {

using namespace zelo;

// A "Vm...:" figure of /proc/self/status in KiB, or -1.
long status_kb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

// Measures the growth of the peak resident memory over a stretch of work.
class PeakGrowth {
 public:
  PeakGrowth() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    reset_ = clear.good();
    start_kb_ = reset_ ? status_kb("VmRSS") : status_kb("VmHWM");
  }
  double mb() const { return static_cast<double>(status_kb("VmHWM") - start_kb_) / 1024.0; }

 private:
  bool reset_ = false;
  long start_kb_ = 0;
};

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
  const PeakGrowth peak;
  for (auto _ : state) {
    auto stored = session::store_project_snapshot(p.root, p.snapshots);
    if (!stored) state.SkipWithError("snapshot failed");
    state.PauseTiming();
    QDir(p.snapshots).removeRecursively();
    state.ResumeTiming();
  }
  state.counters["peak_growth_mb"] = peak.mb();
}
BENCHMARK(BM_Snapshot)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(3);

// `cp -r` of the project plus a sync of the copy, once; its seconds, or a
// negative number when it failed.
double copy_and_sync_seconds(Project& p) {
  const QString copy = p.dir.filePath("copy");
  const std::string command = QStringLiteral("cp -r '%1' '%2' && sync -f '%2'").arg(p.root, copy).toStdString();
  const auto start = std::chrono::steady_clock::now();
  const bool ok = std::system(command.c_str()) == 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  QDir(copy).removeRecursively();
  return ok ? seconds : -1;
}

void BM_CopyTreeAndSync(benchmark::State& state) {
  Project& p = project(2000);
  for (auto _ : state) {
    state.PauseTiming();
    const double seconds = copy_and_sync_seconds(p);
    state.ResumeTiming();
    if (seconds < 0) state.SkipWithError("cp failed");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_CopyTreeAndSync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// Changes one byte of every file of the project in place and syncs, so a
// restore has every file to write back.
void change_every_file(Project& p) {
  QDirIterator it(p.root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadWrite)) continue;
    char first = 0;
    f.getChar(&first);
    f.seek(0);
    f.putChar(static_cast<char>(first ^ 0x5a));
  }
  ::sync();
}

// The whole restore: the index pass, then each file decoded and staged as
// it is read (or left alone when it already holds the snapshot's bytes),
// the steps put in place with their versions kept, the sweep and the
// empty-folder clean-up. The second argument: 1 when every
// file was changed since the snapshot (all of them are written back, as
// `cp -r` writes them all), 0 when none was (nothing is written).
void BM_Restore(benchmark::State& state) {
  Project& p = project(static_cast<int>(state.range(0)));
  const bool changed = state.range(1) != 0;
  auto stored = session::store_project_snapshot(p.root, p.snapshots);
  if (!stored) {
    state.SkipWithError("snapshot failed");
    return;
  }
  const QString file = *session::snapshot_file_path(p.snapshots, stored->id);
  // The yardstick, timed in this run on the same tree: the better of two.
  const double copy = std::min(copy_and_sync_seconds(p), copy_and_sync_seconds(p));
  double restored = 0;
  double released = 0;
  int written = 0;
  const PeakGrowth peak;
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      change_every_file(p);
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    session::RestoreRequest request;
    request.root = p.root;
    request.snapshot = file;
    const auto index = session::read_snapshot_index(file);
    if (index) request.index = *index;
    const session::RestoreReport report = session::restore_project(request, p.snapshots);
    restored += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!index || report.outcome != session::RestoreReport::Outcome::Done) state.SkipWithError("restore failed");
    else written = report.written;
    // The kept versions' release, which the application runs on its worker
    // once the chat is cut: outside the restore's time, reported apart.
    state.PauseTiming();
    const auto release_start = std::chrono::steady_clock::now();
    if (report.kept) report.kept->release();
    released += std::chrono::duration<double>(std::chrono::steady_clock::now() - release_start).count();
    state.ResumeTiming();
  }
  state.counters["peak_growth_mb"] = peak.mb();
  state.counters["files_written"] = written;
  state.counters["copy_and_sync_ms"] = copy * 1000;
  state.counters["release_ms"] = released * 1000 / static_cast<double>(state.iterations());
  state.counters["x_copy_and_sync"] = copy > 0 ? restored / static_cast<double>(state.iterations()) / copy : -1;
  QDir(p.snapshots).removeRecursively();
}
BENCHMARK(BM_Restore)
    ->Args({2000, 1})
    ->Args({4000, 1})
    ->Args({2000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

ZELO_BENCHMARK_MAIN()
