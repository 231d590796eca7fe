// A command that floods the terminal panel: 200,000 lines (about 16 MB)
// printed by `cat`, timed from Execute until the last line shows in the real
// main window's terminal panel (through the shell's reader threads, the
// window's output router and the panel's drain), compared in the same run
// with `cat` of the same file to /dev/null through the same shell, and with
// one plain QPlainTextEdit append of the same text. The longest slice the
// UI thread spent in one event while the flood was shown is reported too,
// and the UI thread's own CPU time per flood (the wall-clock figures include
// the shell and the waits between polls).
//
// The window runs with the hover captions' application event filter, as
// the application does, so every event of the flood passes it; every round
// also shows the flood once with the filter removed, so the filter's own
// share is known. Five rounds; the counters are medians of the rounds
// ("longest_ui_slice_ms" the median of each round's longest slice,
// "worst_ui_slice_ms" the worst of all).
//
// Goals: the panel within 1.5x of the plain append; the longest UI-thread
// slice (median of the rounds) at most 50 ms.
//
// Figures: docs/architecture.md (Terminal) keeps the current ones. Earlier
// (bench preset, 8 cores shared with other builds; wall-clock figures swing
// with the load):
// - before the hidden Output console was paced and the failure test made
//   cheap, load 23-25: panel 3,580-4,023 ms against plain 1,227-1,350 ms
//   (2.7x, 3.3x); without the caption filter 250-600 ms less (that arm
//   runs second in each round, so the order may account for it); longest slice
//   67-222 ms. UI-thread CPU per flood (perf, 4 ms samples): terminal panel
//   351, Output console 381, result collector 77, router 37, other events
//   about 60, against 303 for the plain append: 3.0x.
// - after, load 33-36: 1.90x, 2.05x (under perf), 1.88x, 2.74x (plain append
//   itself 1.3-6.2 s as the load rose); the arm without the caption filter
//   was faster in some runs and slower in others (2.6-13.5 s against
//   3.3-12.0 s); longest slice 98-850 ms. At load 21-23: panel 2,212 and
//   2,889 ms against plain 1,732 and 2,283 ms (1.28x, 1.27x); without the
//   filter 2,336 and 2,351 ms; longest slice 167-255 ms. UI-thread CPU per flood: terminal
//   panel 310, Output console 38, collector about 25, router 35, other about
//   64, against 307 for the plain append: about 1.6x.
// - the long slices are single 32 K insertions into the box's document that
//   usually take 2-3 ms and sometimes take 35-225 ms, at the same block counts
//   in every run (about 26,500, 52,680, 104,940, 131,040: where the
//   document's own arrays double); fixing glibc's mmap threshold did not
//   remove them. Under this load a 15 ms slice also stretches to 40-60 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "bench_services.h"
#include "timed_application.h"
#include "window_bench.h"
#include "core/common/qt_ui_dispatcher.h"
#include "core/common/ui_poster.h"
#include "core/engine/ai_engine.h"
#include "core/terminal/terminal.h"
#include "core/terminal/terminal_controller.h"
#include "core/workspace/file_manager.h"
#include "ui/controllers/controller_facade.h"
#include "ui/panels/terminal_panel.h"
#include "ui/window/app_style.h"
#include "ui/window/main_window.h"
#include "ui/window/tooltip_manager.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 200'000;

using zelo::bench::spin_until;
using zelo::bench::TimedApplication;

TimedApplication* g_app = nullptr;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread (the UI thread here), in milliseconds.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}


double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

QString make_flood_text() {
  QString text;
  text.reserve(kLines * 81);
  const QString tail(66, QLatin1Char('z'));
  for (int i = 0; i < kLines; ++i) text += QStringLiteral("line %1 ").arg(i, 6, 10, QLatin1Char('0')) + tail + '\n';
  return text;
}

// The last line the box shows (the document ends with an empty block).
QString last_shown_line(QPlainTextEdit* box) {
  QTextBlock block = box->document()->lastBlock();
  if (block.text().isEmpty()) block = block.previous();
  return block.text();
}

void BM_TerminalPanelFloodVersusPlainAppend(benchmark::State& state) {
  std::signal(SIGPIPE, SIG_IGN);
  QTemporaryDir home;
  // Nothing of the user's own application folder is read or written.
  qputenv("ZELO_HOME", home.path().toUtf8());
  qputenv("ZELOAIEDITOR_USER_DIR", home.filePath(QStringLiteral("user")).toUtf8());
  const QString text = make_flood_text();
  {
    QFile file(home.filePath(QStringLiteral("flood.txt")));
    file.open(QIODevice::WriteOnly);
    file.write(text.toUtf8());
  }
  const QString last_line = text.section('\n', -2, -2);

  auto dispatcher = std::make_shared<zelo::common::QtUiDispatcher>();
  zelo::common::install_ui_poster(dispatcher);
  auto options = zelo::bench::window_bench_options(home.path(), dispatcher);
  const auto captions = std::make_shared<zelo::ui::window::TooltipManager>(dispatcher);
  options.tooltips = captions;
  auto window = std::make_unique<zelo::ui::window::MainWindow>(std::move(options));
  // Revealed and the terminal started (750 ms after construction).
  spin_until([&] { return window->startup_terminal_started() && window->ai_engine()->terminal().is_running(); });
  window->resize(1400, 900);
  auto& controller = window->controller_facade().terminal_controller();
  // The project is the temporary folder, as opening it would make it.
  window->file_manager()->set_root_path(home.path());
  controller.set_terminal_directory(home.path());
  auto& shell = window->ai_engine()->terminal();
  QPlainTextEdit* box = window->terminal_panel->output_box;

  // Execute until the last line shows; the longest UI-thread slice and the
  // UI thread's CPU time meanwhile.
  const auto show_flood = [&](double& slice_ms, double& cpu_ms) {
    controller.clear_output();
    spin_until([&] { return box->document()->isEmpty(); });
    g_app->reset();
    g_app->measuring = true;
    const double cpu_start = thread_cpu_ms();
    const auto start = Clock::now();
    controller.execute_command(QStringLiteral("cat flood.txt"));
    const bool shown = spin_until([&] { return last_shown_line(box) == last_line; });
    const double elapsed = ms(Clock::now() - start);
    cpu_ms = thread_cpu_ms() - cpu_start;
    g_app->measuring = false;
    slice_ms = ms(g_app->longest);
    std::fprintf(stderr, "flood %.0f ms (UI CPU %.0f ms), longest slice %.1f ms: event %d to %s\n", elapsed, cpu_ms,
                 slice_ms, int(g_app->longest_event), g_app->longest_receiver);
    if (!shown) state.SkipWithError("the last line never showed");
    return elapsed;
  };

  std::vector<double> panel, panel_bare, cat, plain, ratio, slices, slices_bare, panel_cpu, plain_cpu;
  for (auto _ : state) {
    // The shell alone: the same output to /dev/null.
    const QString to_null = QStringLiteral("cat flood.txt > /dev/null");
    auto start = Clock::now();
    shell.execute_command(to_null, false);
    // Its end comes from the shell's reader, not from an event: asked for
    // between short turns of the loop.
    for (const auto end = start + std::chrono::seconds(120);
         !shell.consume_completed_command_metadata(to_null).has_value() && Clock::now() < end;)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    cat.push_back(ms(Clock::now() - start));

    // The panel, with the caption filter and without it.
    double slice = 0, cpu = 0;
    panel.push_back(show_flood(slice, cpu));
    slices.push_back(slice);
    panel_cpu.push_back(cpu);
    captions->stop();
    panel_bare.push_back(show_flood(slice, cpu));
    slices_bare.push_back(slice);
    captions->start();

    // One plain append of the same text into a box of the same kind.
    QPlainTextEdit plain_box;
    plain_box.setReadOnly(true);
    plain_box.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    plain_box.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    plain_box.setFont(box->font());
    plain_box.resize(box->size());
    plain_box.show();
    QCoreApplication::processEvents();
    const double cpu_start = thread_cpu_ms();
    start = Clock::now();
    QTextCursor cursor(plain_box.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    plain_box.verticalScrollBar()->setValue(plain_box.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    plain.push_back(ms(Clock::now() - start));
    plain_cpu.push_back(thread_cpu_ms() - cpu_start);
    ratio.push_back(plain.back() > 0 ? panel.back() / plain.back() : 0);
    std::fprintf(stderr, "plain append %.0f ms (UI CPU %.0f ms): panel over plain %.2f\n", plain.back(),
                 plain_cpu.back(), ratio.back());
  }
  const int panel_lines = box->document()->blockCount();
  state.counters["panel_ms"] = median(panel);
  state.counters["panel_no_caption_filter_ms"] = median(panel_bare);
  state.counters["plain_append_ms"] = median(plain);
  state.counters["cat_to_devnull_ms"] = median(cat);
  state.counters["panel_over_plain"] = median(ratio);
  state.counters["panel_ui_cpu_ms"] = median(panel_cpu);
  state.counters["plain_ui_cpu_ms"] = median(plain_cpu);
  state.counters["longest_ui_slice_ms"] = median(slices);
  state.counters["longest_ui_slice_no_caption_filter_ms"] = median(slices_bare);
  state.counters["worst_ui_slice_ms"] = std::max(*std::max_element(slices.begin(), slices.end()),
                                                 *std::max_element(slices_bare.begin(), slices_bare.end()));
  state.counters["panel_lines"] = panel_lines;
  window->quit_app();
  window.reset();
  dispatcher->shutdown();
}
BENCHMARK(BM_TerminalPanelFloodVersusPlainAppend)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApplication app(argc, argv);
  zelo::bench::BenchServices services;
  g_app = &app;
  QApplication::setQuitOnLastWindowClosed(false);
  zelo::ui::window::apply_workbench_style(app);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
