// Peak memory of the application with a large file open: the real main
// window, started offscreen as the entry point starts it (log, settings,
// adaptive configuration, UI dispatcher, splash and session load), then the
// generated 10,000-line Python file loaded into its editor and coloured to
// the last line. Reports the process's peak resident set in MB after the
// start ("start_peak_mb") and with the file open and coloured
// ("file_peak_mb"), and the time the colours took to complete
// ("colour_ms"). One iteration: the peak of a process only grows.
//
// Runs offscreen (QT_QPA_PLATFORM=offscreen unless set) in a temporary
// application folder.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <memory>

#include "core/agent/window_mirror.h"
#include "core/common/qt_ui_dispatcher.h"
#include "core/common/ui_poster.h"
#include "core/config/app_paths.h"
#include "core/config/process_configuration.h"
#include "core/logging/log.h"
#include "generated_python.h"
#include "widget_bench_main.h"
#include "ui/editor/syntax_highlighter.h"
#include "ui/window/main_window.h"

namespace {

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kB on Linux
}

// Runs the event loop until `done` holds (or `limit_ms` passes, which only
// a broken build reaches).
template <class Done>
bool run_until(Done done, int limit_ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

void BM_AppPeakMemoryWithTenThousandLines(benchmark::State& state) {
  QTemporaryDir home;
  qputenv("ZELO_HOME", home.path().toUtf8());
  qputenv("ZELOAIEDITOR_USER_DIR", QDir(home.path()).filePath(QStringLiteral("user")).toUtf8());
  for (auto _ : state) {
    // The entry point's start, step by step.
    const QString app_dir = zelo::config::get_app_dir();
    zelo::config::ensure_app_dir();
    QDir::setCurrent(app_dir);
    zelo::logging::configure_root_log(app_dir, 1000);
    zelo::config::install_process_configuration();
    auto dispatcher = std::make_shared<zelo::common::QtUiDispatcher>();
    zelo::common::install_ui_poster(dispatcher);
    {
      zelo::ui::window::MainWindowOptions options;
      options.app_dir = app_dir;
      options.scheduler = dispatcher;
      zelo::ui::window::MainWindow window(std::move(options));
      if (!run_until([&] { return window.main_window_revealed() && !window.startup_splash(); })) {
        state.SkipWithError("the window was never revealed");
        break;
      }
      run_until([] { return false; }, 1000);  // the terminal start and the first paints
      state.counters["start_peak_mb"] = peak_rss_mb();

      const QString path = QDir(app_dir).filePath(QStringLiteral("generated.py"));
      QElapsedTimer timer;
      timer.start();
      window.editor_text->setPlainText(QString::fromUtf8(zelo::bench::generated_python_source(10000)));
      window.window_mirror()->set_current_file(path);
      window.highlighter->highlight(path);
      if (!run_until([&] { return !window.highlighter->colouring_pending(); })) {
        state.SkipWithError("the colours never completed");
        break;
      }
      state.counters["colour_ms"] = timer.elapsed();
      // Scroll through the file once, as a reader would, so every line has
      // been laid out and painted.
      QScrollBar* bar = window.editor_text->verticalScrollBar();
      for (int value = 0; value <= bar->maximum(); value += 40) {
        bar->setValue(value);
        window.editor_text->viewport()->repaint();
      }
      run_until([] { return false; }, 300);
      state.counters["file_peak_mb"] = peak_rss_mb();
      window.set_skip_save_on_quit(true);
      window.quit_app();
    }
    dispatcher->shutdown();
    zelo::common::install_ui_poster(nullptr);
    zelo::logging::shutdown_log();
  }
}
BENCHMARK(BM_AppPeakMemoryWithTenThousandLines)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zelo::bench::run_widget_benchmarks(argc, argv); }
