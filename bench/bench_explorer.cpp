// The explorer over a generated project of 50,000 files in 2,500 folders,
// one of which holds 20,000 files. Measured in the same run:
// - Refresh (the root row and its first level) until laid out and painted,
//   against a plain full recursive walk of the tree (goal: at most 1/20 of
//   the walk); refresh_read_ms is the refresh call alone (rows made, before
//   Qt lays out, paints and asks for the expanders of the shown rows);
// - expanding the 20,000-file folder until its first screen of rows is laid
//   out and painted, against a plain listing and sort of that folder (goal:
//   within 2x);
// - the longest single pass of the UI loop while that folder's rows go in
//   (goal: under 50 ms): "longest_ui_pass_ms" the worst of all iterations,
//   "median_longest_ui_pass_ms" the median of each iteration's longest,
//   "longest_slice_pass_ms" the worst of the passes after the first screen.
// The project is generated in a temporary folder and removed afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_services.h"
#include "core/workspace/file_manager.h"
#include "ui/dialogs/qt_dialog_port.h"
#include "ui/panels/explorer_model.h"
#include "ui/panels/sidebar.h"

namespace {

constexpr int kFolders = 2500;
constexpr int kFiles = 50000;
constexpr int kBigFolderFiles = 20000;

QString g_root;
QString g_big;

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void touch(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  ::close(fd);
}

// 50 top folders of 49 subfolders each (2,500 folders); the first subfolder
// of the first top folder holds the 20,000 files, the rest share the other
// 30,000.
void generate(const QString& root) {
  std::vector<QByteArray> folders;
  for (int t = 0; t < 50; ++t) {
    const QByteArray top = QFile::encodeName(root) + "/pkg_" + QByteArray::number(t);
    if (::mkdir(top.constData(), 0755) != 0) std::abort();
    folders.push_back(top);
    for (int s = 0; s < 49; ++s) {
      const QByteArray sub = top + "/module_" + QByteArray::number(s);
      if (::mkdir(sub.constData(), 0755) != 0) std::abort();
      folders.push_back(sub);
    }
  }
  const QByteArray big = folders[1];
  g_big = QFile::decodeName(big);
  for (int i = 0; i < kBigFolderFiles; ++i) touch(big + "/file_" + QByteArray::number(i) + ".py");
  int placed = kBigFolderFiles;
  for (size_t f = 0; placed < kFiles; f = (f + 1) % folders.size()) {
    if (folders[f] == big) continue;
    touch(folders[f] + "/source_" + QByteArray::number(placed) + ".py");
    ++placed;
  }
}

size_t plain_walk(const QString& root) {
  size_t entries = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.toStdString())) {
    benchmark::DoNotOptimize(entry.path().c_str());
    ++entries;
  }
  return entries;
}

std::vector<std::string> plain_list_and_sort(const QString& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.toStdString())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Explorer {
  zelo::workspace::FileManager files{g_root};
  zelo::ui::panels::Sidebar sidebar{nullptr, files, std::make_shared<zelo::ui::dialogs::QtDialogPort>()};
  Explorer() {
    sidebar.resize(320, 1000);
    sidebar.show();
    QApplication::processEvents();
  }
};

void BM_RefreshVersusFullWalk(benchmark::State& state) {
  Explorer explorer;
  double walk_ms = 0, refresh_ms = 0, read_ms = 0;
  size_t walked = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    walked = plain_walk(g_root);
    walk_ms += ms_since(start);
    start = Clock::now();
    explorer.sidebar.refresh();
    read_ms += ms_since(start);
    QApplication::processEvents();  // laid out and painted
    refresh_ms += ms_since(start);
    ++runs;
  }
  state.counters["walk_entries"] = static_cast<double>(walked);
  state.counters["full_walk_ms"] = walk_ms / runs;
  state.counters["refresh_ms"] = refresh_ms / runs;
  state.counters["refresh_read_ms"] = read_ms / runs;
  state.counters["ratio_refresh_to_walk"] = refresh_ms / walk_ms;
}
BENCHMARK(BM_RefreshVersusFullWalk)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_ExpandLargeFolderVersusListAndSort(benchmark::State& state) {
  Explorer explorer;
  auto& model = *explorer.sidebar.model;
  double list_ms = 0, first_screen_ms = 0, complete_ms = 0, later_pass_ms = 0;
  std::vector<double> longest_passes;
  int64_t runs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(plain_list_and_sort(g_big).data());
    list_ms += ms_since(start);

    state.PauseTiming();
    explorer.sidebar.refresh();
    explorer.sidebar.tree->expand(model.index_of(QFileInfo(g_big).absolutePath()));
    QApplication::processEvents();
    const QModelIndex big = model.index_of(g_big);
    if (!big.isValid()) std::abort();
    state.ResumeTiming();

    // Until the first screen of rows is laid out and painted: the expansion,
    // then the passes that read the folder, sort it and put in its first
    // rows, each timed as a pass.
    start = Clock::now();
    explorer.sidebar.tree->expand(big);
    explorer.sidebar.tree->scrollTo(big, QAbstractItemView::PositionAtTop);
    double longest = ms_since(start);
    for (bool painted = false; !painted;) {
      painted = model.rowCount(big) > 0;  // one more pass lays the rows out and paints them
      const auto pass = Clock::now();
      QApplication::processEvents();
      longest = std::max(longest, ms_since(pass));
    }
    first_screen_ms += ms_since(start);
    // The rest, one pass of the UI loop at a time.
    while (model.has_pending_rows(big)) {
      const auto pass = Clock::now();
      QApplication::processEvents();
      const double took = ms_since(pass);
      later_pass_ms = std::max(later_pass_ms, took);
      longest = std::max(longest, took);
    }
    complete_ms += ms_since(start);
    longest_passes.push_back(longest);
    if (model.rowCount(big) != kBigFolderFiles) std::abort();
    ++runs;
  }
  std::sort(longest_passes.begin(), longest_passes.end());
  state.counters["plain_list_sort_ms"] = list_ms / runs;
  state.counters["first_screen_ms"] = first_screen_ms / runs;
  state.counters["ratio_first_screen_to_list"] = first_screen_ms / list_ms;
  state.counters["all_rows_ms"] = complete_ms / runs;
  state.counters["longest_ui_pass_ms"] = longest_passes.back();
  state.counters["median_longest_ui_pass_ms"] = longest_passes[longest_passes.size() / 2];
  state.counters["longest_slice_pass_ms"] = later_pass_ms;
}
BENCHMARK(BM_ExpandLargeFolderVersusListAndSort)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  zelo::bench::BenchServices services;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto dir = std::make_unique<QTemporaryDir>();
  g_root = dir->path();
  generate(g_root);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dir.reset();
  return 0;
}
