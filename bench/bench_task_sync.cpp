// The sync after a reply: 15 open tasks naming files and folders, judged
// from the disk of a 20,000-file project, against one plain recursive walk
// of the same tree (and the file gateway's own recursive listing) in the
// same run. The goal is a sync within twice the walk: a pass lists the
// project once and shares it between its tasks.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>

#include "bench_services.h"
#include "core/turn/agent_state.h"
#include "core/turn/path_keys.h"
#include "core/completion/task_inference.h"
#include "core/tracking/task_tracker.h"
#include "core/tracking/todo_list_model.h"
#include "core/workspace/file_manager.h"

namespace {

using namespace zelo;

constexpr int kTopFolders = 20;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100;

void write_file(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(content);
}

// 20,000 plain files two levels down, and a small site in web/.
struct Project {
  QTemporaryDir dir;
  Project() {
    const QString root = dir.path();
    for (int t = 0; t < kTopFolders; ++t) {
      for (int s = 0; s < kSubFolders; ++s) {
        const QString folder = QStringLiteral("%1/pkg%2/mod%3").arg(root).arg(t).arg(s);
        QDir().mkpath(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
          QFile file(QStringLiteral("%1/file%2.txt").arg(folder).arg(f));
          if (file.open(QIODevice::WriteOnly)) file.write("x");
        }
      }
    }
    for (int p = 0; p < 10; ++p) {
      write_file(QStringLiteral("%1/web/page%2.html").arg(root).arg(p), "<html><h1>Page</h1></html>");
    }
    write_file(root + QStringLiteral("/web/css/style.css"), "body { margin: 0 }");
    write_file(root + QStringLiteral("/web/js/app.js"), "console.log(1);");
    QDir().mkpath(root + QStringLiteral("/web/assets"));
    QDir().mkpath(root + QStringLiteral("/web/src"));
  }
};

const QStringList& open_tasks() {
  static const QStringList tasks = [] {
    QStringList out;
    for (int p = 0; p < 10; ++p) out << QStringLiteral("Create page%1.html").arg(p);
    out << QStringLiteral("Create the `assets/` and `src/` folders")
        << QStringLiteral("css/style.css güncelle") << QStringLiteral("app.js güncelle")
        << QStringLiteral("Create contact.html") << QStringLiteral("varsa README.md güncelle");
    return out;
  }();
  return tasks;
}

Project& project() {
  static Project p;
  return p;
}

void BM_SyncFifteenTasks(benchmark::State& state) {
  workspace::FileManager files(project().dir.path());
  turn::AgentState agent_state;
  agent_state.update_request([](turn::RequestScope& r) {
    r.task_written_files = {QStringLiteral("web/css/style.css"), QStringLiteral("web/js/app.js")};
  });
  tracking::TodoListModel model;
  auto tracker = std::make_shared<tracking::TaskTracker>();
  turn::PathKeys keys(turn::PathKeysDeps{&agent_state, &files, nullptr, [] { return QString(); }});
  completion::TaskInferenceDeps deps;
  deps.state = &agent_state;
  deps.model = &model;
  deps.files = &files;
  deps.keys = &keys;
  deps.tracker = [tracker] { return tracker; };
  deps.validation.unblocked_mode = [] { return false; };
  completion::TaskInference inference(std::move(deps));
  std::vector<tracking::TodoTaskEntry> entries;
  for (const QString& task : open_tasks()) entries.push_back({task, false});
  int marked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    model.install(QStringLiteral("Plan"), entries);
    tracker->set_tasks(open_tasks());
    state.ResumeTiming();
    marked = inference._sync_effectively_ready_todo_tasks();
    benchmark::DoNotOptimize(marked);
  }
  state.counters["marked"] = marked;
}
BENCHMARK(BM_SyncFifteenTasks)->Unit(benchmark::kMillisecond);

// The plain recursive walk of the same tree.
void BM_PlainRecursiveWalk(benchmark::State& state) {
  const std::filesystem::path root = project().dir.path().toStdString();
  std::size_t count = 0;
  for (auto _ : state) {
    count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.counters["files"] = static_cast<double>(count);
}
BENCHMARK(BM_PlainRecursiveWalk)->Unit(benchmark::kMillisecond);

// The file gateway's recursive listing, which the sync uses once.
void BM_GatewayRecursiveListing(benchmark::State& state) {
  workspace::FileManager files(project().dir.path());
  qsizetype count = 0;
  for (auto _ : state) {
    count = files.list_files(std::nullopt, /*recursive=*/true).size();
    benchmark::DoNotOptimize(count);
  }
  state.counters["files"] = static_cast<double>(count);
}
BENCHMARK(BM_GatewayRecursiveListing)->Unit(benchmark::kMillisecond);

}  // namespace

ZELO_BENCHMARK_MAIN()
