// Typing in a large file in the real main window: one key (press and
// release) in the editor holding the
// generated Python module of about 237 K characters and of about 10 M
// characters, opened through the explorer's road as the user opens it. The
// key types a letter in the middle of the file (alternately a letter and
// Backspace, so the text stays the same size). "median_key_ms" is the median
// of the keys after a few to warm up, "p90_key_ms" the 90th percentile and
// "longest_key_ms" the longest; "median_key_and_paint_ms" adds the events
// the key posted (the editor's repaint of a 1400 x 900 window, offscreen).
//
// Goal: at 10 M characters a key within 2 ms (median) and within 3x of a key
// at 237 K characters. A key costs what the view does around the caret,
// never what the whole text does.
//
// Figures: docs/architecture.md (Projects and the editor's file state).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_services.h"
#include "generated_python.h"
#include "window_bench.h"
#include "core/common/qt_ui_dispatcher.h"
#include "core/common/ui_poster.h"
#include "ui/editor/syntax_highlighter.h"
#include "ui/window/app_style.h"
#include "ui/window/main_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using zelo::bench::spin_until;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }


// One key as the user types it: press and release sent to the editor (what
// the window does for the key, timed as `handled`), then what they posted
// (the repaint among it), timed as `posted`.
void type_key(QWidget* editor, Qt::Key key, const QString& text, double& handled, double& posted) {
  const auto start = Clock::now();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(editor, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(editor, &release);
  const auto sent = Clock::now();
  QCoreApplication::processEvents();
  handled = ms(sent - start);
  posted = ms(Clock::now() - sent);
}

double percentile(std::vector<double> values, int percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * static_cast<size_t>(percent) / 100)];
}

void BM_KeyInLargeFile(benchmark::State& state) {
  std::signal(SIGPIPE, SIG_IGN);
  const int lines = static_cast<int>(state.range(0));
  QTemporaryDir home;
  qputenv("ZELO_HOME", home.path().toUtf8());
  qputenv("ZELOAIEDITOR_USER_DIR", home.filePath(QStringLiteral("user")).toUtf8());
  const QString project = home.filePath(QStringLiteral("project"));
  QDir().mkpath(project);
  const QString path = QDir(project).filePath(QStringLiteral("big.py"));
  {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(zelo::bench::generated_python_source(lines));
  }

  auto dispatcher = std::make_shared<zelo::common::QtUiDispatcher>();
  zelo::common::install_ui_poster(dispatcher);
  auto window = std::make_unique<zelo::ui::window::MainWindow>(zelo::bench::window_bench_options(home.path(), dispatcher));
  spin_until([&] { return window->startup_terminal_started(); });
  window->resize(1400, 900);
  window->_activate_project_root(project);
  window->_on_file_select(path);
  std::fprintf(stderr, "opened %d characters\n", window->editor_text->document()->characterCount());
  QPlainTextEdit* editor = window->editor_text;
  const int chars = editor->document()->characterCount();
  // The caret in the middle of the file, at the end of a line, shown.
  QTextCursor cursor(editor->document()->findBlockByNumber(editor->document()->blockCount() / 2));
  cursor.movePosition(QTextCursor::EndOfBlock);
  editor->setTextCursor(cursor);
  editor->centerCursor();
  editor->setFocus();
  // The colours of the whole file are in before the keys are timed.
  spin_until([&] { return !window->highlighter->colouring_pending(); });
  std::fprintf(stderr, "coloured\n");

  std::vector<double> keys, with_posted;
  int typed = 0;
  for (auto _ : state) {
    const bool letter = typed++ % 2 == 0;
    double handled = 0, posted = 0;
    type_key(editor, letter ? Qt::Key_Q : Qt::Key_Backspace, letter ? QStringLiteral("q") : QString(), handled, posted);
    if (typed > 10) {
      keys.push_back(handled);
      with_posted.push_back(handled + posted);
    }
    state.SetIterationTime(handled / 1000.0);
  }
  state.counters["median_key_ms"] = percentile(keys, 50);
  state.counters["p90_key_ms"] = percentile(keys, 90);
  state.counters["longest_key_ms"] = percentile(keys, 100);
  state.counters["median_key_and_paint_ms"] = percentile(with_posted, 50);
  state.counters["chars"] = chars;
  if (window->editor_save_btn->isHidden()) state.SkipWithError("the typed keys left the editor clean");
  // Nothing to ask about on the way out.
  editor->document()->setModified(false);
  window->quit_app();
  window.reset();
  dispatcher->shutdown();
}
// 8,800 lines make about 237 K characters; 359,000 lines about 10 M.
BENCHMARK(BM_KeyInLargeFile)->Arg(8'800)->Arg(359'000)->Iterations(211)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  zelo::bench::BenchServices services;
  QApplication::setApplicationName(QStringLiteral("Zelo AI Agent"));
  QApplication::setQuitOnLastWindowClosed(false);
  zelo::ui::window::apply_workbench_style(app);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
