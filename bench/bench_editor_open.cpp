// Opening a file in the editor until its first paint: the real editor (code
// editor, line-number gutter, syntax colours) against a plain text view
// without colours, on the same generated 10,000-line Python file in the
// same run. Each iteration reads the file, loads it, chooses the colours for
// its name and paints once; the idle colouring that follows is outside the
// timing. "median_ms" is the median iteration; BM_RealAgainstPlain times the
// two alternately and reports "ratio" (real over plain, medians), also
// against a plain view given the code editor's font strategy (no complex
// shaping), which leaves the cost of the colours and the gutter alone.
//
// BM_HostileFile loads files that have hurt editors (a 1 MB single line,
// invalid UTF-8, NUL bytes, an unclosed triple-quoted string at the top of
// 10,000 lines) and reports the longest time the UI thread was held:
// "open_ms" (load and first paint) and "slice_ms" (the longest event-loop
// turn until the colours are complete), for the real editor and for the
// plain view ("plain_open_ms", "plain_slice_ms").
//
// Runs offscreen (QT_QPA_PLATFORM=offscreen unless set).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <vector>

#include "generated_python.h"
#include "widget_bench_main.h"
#include "ui/editor/code_editor.h"
#include "ui/editor/line_numbers.h"
#include "ui/editor/syntax_highlighter.h"

namespace {

using zelo::ui::editor::CodeEditor;
using zelo::ui::editor::LineNumbers;
using zelo::ui::editor::SyntaxHighlighter;

QTemporaryDir& files_dir() {
  static QTemporaryDir dir;
  return dir;
}

QString write_file(const QString& name, const QByteArray& content) {
  const QString path = QDir(files_dir().path()).filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) std::abort();
  return path;
}

const QString& ten_thousand_lines() {
  static const QString path = write_file(QStringLiteral("generated.py"), zelo::bench::generated_python_source(10000));
  return path;
}

QString read_text(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) std::abort();
  const QByteArray bytes = file.readAll();
  return QString::fromUtf8(bytes.constData(), bytes.size());
}

// The editor column as the window builds it, or a plain text view alone.
struct EditorUnderTest {
  // `real`: the window's editor column; otherwise a stock text view, which
  // with `no_shaping` takes the font strategy the code editor uses.
  explicit EditorUnderTest(bool real, bool no_shaping = false) {
    auto* row = new QHBoxLayout(&frame);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(0);
    if (real) {
      auto* code = new CodeEditor(&frame);
      view = code;
    } else {
      view = new QPlainTextEdit(&frame);
    }
    view->setObjectName(QStringLiteral("editor_text"));
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font(QStringLiteral("Consolas"), 12);
    if (no_shaping) font.setStyleStrategy(QFont::PreferNoShaping);
    view->setFont(font);
    view->setFrameShape(QFrame::NoFrame);
    if (real) {
      gutter = new LineNumbers(&frame, view);
      highlighter = new SyntaxHighlighter(view);
      row->addWidget(gutter);
    }
    row->addWidget(view, 1);
    frame.resize(900, 700);
    frame.show();
    QApplication::processEvents();
  }

  // Load, choose the colours, paint once; returns the milliseconds it held
  // the UI thread.
  double open(const QString& path) {
    QElapsedTimer timer;
    timer.start();
    view->setPlainText(read_text(path));
    if (highlighter) highlighter->highlight(path);
    frame.repaint();
    return timer.nsecsElapsed() / 1e6;
  }

  // The event loop until the colours are complete; returns the longest turn.
  double settle() {
    double longest = 0;
    for (int turn = 0; turn < 1000000; ++turn) {
      QElapsedTimer timer;
      timer.start();
      QApplication::processEvents();
      frame.repaint();
      longest = std::max(longest, timer.nsecsElapsed() / 1e6);
      if (!highlighter || !highlighter->colouring_pending()) break;
    }
    return longest;
  }

  void clear() {
    view->setPlainText(QString());
    if (highlighter) highlighter->highlight(QString());
    settle();
  }

  QWidget frame;
  QPlainTextEdit* view = nullptr;
  LineNumbers* gutter = nullptr;
  SyntaxHighlighter* highlighter = nullptr;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_OpenTenThousandLines(benchmark::State& state) {
  const bool real = state.range(0) != 0;
  EditorUnderTest editor(real);
  std::vector<double> ms;
  for (auto _ : state) {
    const double elapsed = editor.open(ten_thousand_lines());
    state.SetIterationTime(elapsed / 1000.0);
    ms.push_back(elapsed);
    editor.settle();
    editor.clear();
  }
  state.counters["median_ms"] = median(ms);
}
BENCHMARK(BM_OpenTenThousandLines)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"real"})
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RealAgainstPlain(benchmark::State& state) {
  EditorUnderTest real(true);
  EditorUnderTest plain(false, state.range(0) != 0);
  std::vector<double> real_ms, plain_ms;
  for (auto _ : state) {
    const double p = plain.open(ten_thousand_lines());
    const double r = real.open(ten_thousand_lines());
    state.SetIterationTime((p + r) / 1000.0);
    plain_ms.push_back(p);
    real_ms.push_back(r);
    real.settle();
    real.clear();
    plain.clear();
  }
  state.counters["real_ms"] = median(real_ms);
  state.counters["plain_ms"] = median(plain_ms);
  state.counters["ratio"] = median(real_ms) / median(plain_ms);
}
BENCHMARK(BM_RealAgainstPlain)->Arg(0)->Arg(1)->ArgNames({"plain_no_shaping"})->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// The longest stretch the UI thread was held while one file opened and got
// its colours: load and first paint, then the longest event-loop turn.
void BM_HostileFile(benchmark::State& state) {
  QByteArray content;
  QString name = QStringLiteral("hostile.py");
  switch (state.range(0)) {
    case 0: {  // a 1 MB single line
      content = "x = \"" + QByteArray(1 << 20, 'a') + "\"\n";
      state.SetLabel("1 MB single line");
      break;
    }
    case 1: {  // invalid UTF-8 throughout
      for (int i = 0; i < 20000; ++i) content += "s = '\xff\xfe\xc3\x28 caf\xe9'  # \xe2\x28\xa1\n";
      state.SetLabel("invalid UTF-8");
      break;
    }
    case 2: {  // NUL bytes in every line
      for (int i = 0; i < 20000; ++i) content += QByteArray("value = 1\0\0\0 + 2  # \0 note\n", 27);
      state.SetLabel("NUL bytes");
      break;
    }
    default: {  // an unclosed triple-quoted string on top of 10,000 lines
      content = "\"\"\"\n" + zelo::bench::generated_python_source(10000);
      state.SetLabel("unclosed triple quote, 10,000 lines");
      break;
    }
  }
  const QString path = write_file(QStringLiteral("hostile_%1.py").arg(state.range(0)), content);
  std::vector<double> open_ms, slice_ms, plain_open_ms, plain_slice_ms;
  for (auto _ : state) {
    EditorUnderTest real(true);
    open_ms.push_back(real.open(path));
    slice_ms.push_back(real.settle());
    EditorUnderTest plain(false);
    plain_open_ms.push_back(plain.open(path));
    plain_slice_ms.push_back(plain.settle());
    state.SetIterationTime((open_ms.back() + plain_open_ms.back()) / 1000.0);
  }
  state.counters["open_ms"] = median(open_ms);
  state.counters["slice_ms"] = median(slice_ms);
  state.counters["plain_open_ms"] = median(plain_open_ms);
  state.counters["plain_slice_ms"] = median(plain_slice_ms);
}
BENCHMARK(BM_HostileFile)->DenseRange(0, 3)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zelo::bench::run_widget_benchmarks(argc, argv); }
