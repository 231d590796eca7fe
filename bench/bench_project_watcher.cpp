// The project's watcher in the real window, offscreen, as the entry point
// builds it, on the two roads that could hold the UI thread for long:
//
// - BM_CheckOfChangedLargeOpenFile: a 48 MB file open in the editor with
//   unsaved edits; another program rewrites it (other bytes, same size)
//   and the watcher's checks of the open file run (the one its event asks
//   for and the settle pass 600 ms later). The user is told once per load;
//   every later change is hashed and compared all the same. Plain text:
//   the background colouring of a source file would run slices of its own
//   meanwhile, which is not what is measured.
// - BM_ReloadOfChangedLargeOpenFile: the same with no unsaved edits: the
//   change is reloaded into the editor. Reported for what the reload
//   costs; replacing the editor's whole text is one step of the editor's
//   own and no part of the check (`open_call_ms`: opening the file, the
//   same step).
// - BM_ReloadsOfARewrittenOpenFile: an 8 MB file open and unedited (a log,
//   a generated file) rewritten 20 times by another program: each rewrite
//   is shown anew. Goals: the process's resident memory grows by at most
//   50 MB over the 20 (`rss_growth_mb`: an automatic reload keeps no old
//   text), and the UI slice of one reload costs at most 1.2 times a plain
//   setPlainText of the same text on the same editor, timed right after it
//   (`reload_to_set_text`, medians of the 20).
// - BM_WatcherStartOnLargeProject: starting the watcher on a project of
//   100,000 files in 5,050 folders (the window's start on activation),
//   then the events that follow for 3 s; `walk_to_refresh_ms` is when the
//   explorer heard that the watcher's walk of the tree ended.
//
// Each reports the longest time the UI thread spent in one event (or in
// the direct call that starts the road) from the change or the start until
// everything that followed it ran: `longest_ui_slice_ms` (goal <= 50 ms,
// read the median of the repetitions) and which event that was.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bench_services.h"
#include "core/common/qt_ui_dispatcher.h"
#include "core/common/ui_poster.h"
#include "core/config/app_paths.h"
#include "core/config/process_configuration.h"
#include "core/config/settings_access.h"
#include "core/diagnostics/diagnostics_controller.h"
#include "core/logging/log.h"
#include "core/watcher/file_change_manager.h"
#include "support/recording_dialogs.h"
#include "timed_application.h"
#include "widget_bench_main.h"
#include "window_bench.h"
#include "ui/window/app_style.h"
#include "ui/window/main_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using zelo::bench::run_events_until;
using zelo::bench::TimedApplication;

TimedApplication* g_app = nullptr;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void run_for(int ms_) { run_events_until([] { return false; }, ms_); }

// About `bytes` bytes of Python-like lines whose first line carries
// `version` (always the same length, so every version has the same size).
QByteArray large_text(int64_t bytes, int version) {
  QByteArray text = QByteArray("VERSION = ") + QByteArray::number(version).rightJustified(8, '0') + "\n";
  const QByteArray line = "def function_0000(argument):\n    return argument * 2 + 1  # a line of code\n";
  text.reserve(bytes + line.size());
  while (text.size() < bytes) text += line;
  return text;
}

bool write_file(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

void touch(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  ::close(fd);
}

// 50 top folders of 100 subfolders each (5,050 folders), 20 files in each
// subfolder (100,000 files).
void generate_large_project(const QString& root) {
  for (int t = 0; t < 50; ++t) {
    const QByteArray top = QFile::encodeName(root) + "/pkg_" + QByteArray::number(t);
    if (::mkdir(top.constData(), 0755) != 0) std::abort();
    for (int s = 0; s < 100; ++s) {
      const QByteArray sub = top + "/module_" + QByteArray::number(s);
      if (::mkdir(sub.constData(), 0755) != 0) std::abort();
      for (int f = 0; f < 20; ++f) touch(sub + "/source_" + QByteArray::number(f) + ".py");
    }
  }
}

// The application folder, the services and the window of one benchmark.
struct WatchedWindow {
  QTemporaryDir home;
  std::shared_ptr<zelo::common::QtUiDispatcher> dispatcher;
  std::unique_ptr<zelo::ui::window::MainWindow> window;
  QString project;

  WatchedWindow() {
    zelo::bench::start_in_app_folder(home.path());
    dispatcher = std::make_shared<zelo::common::QtUiDispatcher>();
    zelo::common::install_ui_poster(dispatcher);
    project = QDir(home.path()).filePath(QStringLiteral("project"));
    QDir().mkpath(project);
  }
  ~WatchedWindow() {
    if (window) {
      window->set_skip_save_on_quit(true);
      window->quit_app();
    }
    window.reset();
    dispatcher->shutdown();
    zelo::common::install_ui_poster(nullptr);
    zelo::logging::shutdown_log();
  }

  bool open(const std::function<void()>& fill_project) {
    fill_project();
    zelo::ui::window::MainWindowOptions options;
    options.app_dir = zelo::config::get_app_dir();
    options.scheduler = dispatcher;
    options.dialogs = std::make_shared<zelo::test::RecordingDialogs>();
    options.show_splash = false;
    options.watch_project_files = true;
    // The checkers stay out: only the watcher's roads are measured.
    options.diagnostics_checks = [](zelo::lsp::LSPManager*) { return zelo::diagnostics::DiagnosticsChecks{}; };
    window = std::make_unique<zelo::ui::window::MainWindow>(std::move(options));
    if (!run_events_until([&] { return window->main_window_revealed() && !window->startup_splash(); })) return false;
    if (!window->_activate_project_root(project)) return false;
    run_for(1500);  // the terminal's start, the first explorer fill, the watcher's start
    return window->file_watcher() != nullptr;
  }
};

constexpr int64_t kLargeFileBytes = 48LL * 1024 * 1024;

// The process's resident memory now, in megabytes: what it keeps (free
// heap pages are given back to the system first, so the allocator's cache
// of freed blocks is not counted).
double resident_mb() {
  ::malloc_trim(0);
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  if (fields.size() < 2) return 0;
  return fields[1].toDouble() * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Another program rewrites the open 48 MB file `iterations` times; the
// longest UI slice from each write until its checks ran.
void measure_changes_of_open_file(benchmark::State& state, bool unsaved_edits) {
  WatchedWindow bench;
  const QString file = QDir(bench.project).filePath(QStringLiteral("large.txt"));
  int version = 0;
  if (!bench.open([&] { write_file(file, large_text(kLargeFileBytes, version)); })) {
    state.SkipWithError("the window or its watcher did not start");
    return;
  }
  zelo::ui::window::MainWindow& window = *bench.window;
  const auto open_start = Clock::now();
  window.open_file_at(file, 1);
  const double open_ms = ms(Clock::now() - open_start);
  run_for(1000);
  if (window.current_file() != file) {
    state.SkipWithError("the large file did not open");
    return;
  }
  if (unsaved_edits) {
    QTextCursor cursor(window.editor_text->document());
    cursor.insertText(QStringLiteral("# the user's edit\n"));
  }
  double longest = 0;
  QEvent::Type longest_event = QEvent::None;
  std::string longest_receiver;
  for (auto _ : state) {
    state.PauseTiming();
    const QByteArray next = large_text(kLargeFileBytes, ++version);
    state.ResumeTiming();
    if (!write_file(file, next)) {
      state.SkipWithError("the file could not be written");
      return;
    }
    g_app->reset();
    g_app->measuring = true;
    // The watcher's event, its check, and the settle pass 600 ms after it.
    run_for(unsaved_edits ? 2000 : 6000);
    g_app->measuring = false;
    if (ms(g_app->longest) > longest) {
      longest = ms(g_app->longest);
      longest_event = g_app->longest_event;
      longest_receiver = g_app->longest_receiver;
    }
  }
  const QString shown = window.editor_text->document()->firstBlock().text();
  const bool reloaded = shown == QStringLiteral("VERSION = %1").arg(version, 8, 10, QLatin1Char('0'));
  if (!unsaved_edits && !reloaded) state.SkipWithError("the change was not reloaded");
  if (unsaved_edits && reloaded) state.SkipWithError("the change was reloaded over unsaved edits");
  state.counters["longest_ui_slice_ms"] = longest;
  state.counters["longest_event_type"] = static_cast<double>(longest_event);
  // Opening the file in the editor, for comparison with a reload.
  state.counters["open_call_ms"] = open_ms;
  state.SetLabel(longest_receiver);
}

void BM_CheckOfChangedLargeOpenFile(benchmark::State& state) { measure_changes_of_open_file(state, true); }
BENCHMARK(BM_CheckOfChangedLargeOpenFile)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->UseRealTime();

void BM_ReloadOfChangedLargeOpenFile(benchmark::State& state) { measure_changes_of_open_file(state, false); }
BENCHMARK(BM_ReloadOfChangedLargeOpenFile)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

constexpr int64_t kRewrittenFileBytes = 8LL * 1024 * 1024;
constexpr int kRewrites = 20;

void BM_ReloadsOfARewrittenOpenFile(benchmark::State& state) {
  WatchedWindow bench;
  const QString file = QDir(bench.project).filePath(QStringLiteral("generated.txt"));
  int version = 0;
  if (!bench.open([&] { write_file(file, large_text(kRewrittenFileBytes, version)); })) {
    state.SkipWithError("the window or its watcher did not start");
    return;
  }
  zelo::ui::window::MainWindow& window = *bench.window;
  window.open_file_at(file, 1);
  run_for(1000);
  if (window.current_file() != file) {
    state.SkipWithError("the file did not open");
    return;
  }
  const auto shows = [&](int v) {
    return window.editor_text->document()->firstBlock().text() ==
           QStringLiteral("VERSION = %1").arg(v, 8, 10, QLatin1Char('0'));
  };
  // One rewrite, shown; the UI thread's longest slice meanwhile.
  const auto rewrite = [&]() -> std::optional<double> {
    if (!write_file(file, large_text(kRewrittenFileBytes, ++version))) return std::nullopt;
    g_app->reset();
    g_app->measuring = true;
    const int v = version;
    const bool shown = run_events_until([&] { return shows(v); }, 10000);
    // The settle pass after the watcher's last event, and what follows it.
    run_for(900);
    g_app->measuring = false;
    if (!shown) return std::nullopt;
    return ms(g_app->longest);
  };
  // The same text set plainly on the same editor, then marked unedited
  // (untimed), as it is the file's text; the time of the plain set.
  const auto set_plainly = [&] {
    const QString text = window.editor_text->toPlainText();
    QElapsedTimer timer;
    timer.start();
    window.editor_text->setPlainText(text);
    const double took = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    window.editor_text->document()->setModified(false);
    run_for(100);
    return took;
  };
  for (auto _ : state) {
    // The allocator's pools filled by a first rewrite before the count.
    if (!rewrite()) {
      state.SkipWithError("the first rewrite was not shown");
      return;
    }
    // The 20 rewrites back to back: nothing else touches the editor (a
    // load of its own would empty an undo history that grows).
    const double before = resident_mb();
    std::vector<double> reloads, plain_sets;
    for (int i = 0; i < kRewrites; ++i) {
      const std::optional<double> reload = rewrite();
      if (!reload) {
        state.SkipWithError("a rewrite was not shown");
        return;
      }
      reloads.push_back(*reload);
    }
    const double growth = resident_mb() - before;
    // Then the same text set plainly, five times.
    for (int i = 0; i < 5; ++i) plain_sets.push_back(set_plainly());
    const double ratio = median(reloads) / std::max(0.001, median(plain_sets));
    state.counters["reload_ms"] = median(reloads);
    state.counters["set_plain_text_ms"] = median(plain_sets);
    zelo::bench::report_goal(state, "memory over 20 rewrites of an open 8 MB file", "rss_growth_mb", growth, 50);
    zelo::bench::report_goal(state, "one reload against a plain setPlainText", "reload_to_set_text", ratio, 1.2);
  }
  if (window.editor_dirty()) state.SkipWithError("the editor counts as edited");
}
BENCHMARK(BM_ReloadsOfARewrittenOpenFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WatcherStartOnLargeProject(benchmark::State& state) {
  WatchedWindow bench;
  if (!bench.open([&] { generate_large_project(bench.project); })) {
    state.SkipWithError("the window or its watcher did not start");
    return;
  }
  zelo::ui::window::MainWindow& window = *bench.window;
  double longest = 0, start_call = 0, walk_to_refresh = 0;
  QEvent::Type longest_event = QEvent::None;
  std::string longest_receiver;
  for (auto _ : state) {
    state.PauseTiming();
    window.stop_project_watcher();
    run_for(200);
    state.ResumeTiming();
    g_app->reset();
    g_app->measuring = true;
    const auto start = Clock::now();
    window.start_project_watcher();
    const double call = ms(Clock::now() - start);
    // The walk, and what the watcher reports after it: the explorer hears
    // when the walk ended (and refreshes).
    if (run_events_until([&] { return window.sidebar_refresh_pending(); }, 3000)) {
      walk_to_refresh = std::max(walk_to_refresh, ms(Clock::now() - start));
    }
    run_for(static_cast<int>(3000 - ms(Clock::now() - start)));
    g_app->measuring = false;
    start_call = std::max(start_call, call);
    if (call > longest) {
      longest = call;
      longest_event = QEvent::None;
      longest_receiver = "start_project_watcher()";
    }
    if (ms(g_app->longest) > longest) {
      longest = ms(g_app->longest);
      longest_event = g_app->longest_event;
      longest_receiver = g_app->longest_receiver;
    }
    if (!window.file_watcher() || !window.file_watcher()->watcher().is_watching()) {
      state.SkipWithError("the watcher did not start");
      return;
    }
  }
  state.counters["longest_ui_slice_ms"] = longest;
  state.counters["start_call_ms"] = start_call;
  // From the start until the explorer heard the end of the walk (0: never
  // within 3 s).
  state.counters["walk_to_refresh_ms"] = walk_to_refresh;
  state.counters["longest_event_type"] = static_cast<double>(longest_event);
  state.SetLabel(longest_receiver);
}
BENCHMARK(BM_WatcherStartOnLargeProject)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zelo::bench::run_widget_benchmarks<TimedApplication>(argc, argv,
                                                              [](TimedApplication& app) { g_app = &app; });
}
