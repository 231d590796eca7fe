// One refresh of the Problems list for a 10,000-line Python file with about
// a hundred findings: from the trigger to the rows on the panel (the
// pipeline's 100/300 ms timers excluded: the passes are run the moment they
// come due), against the same checkers (compile check, ruff, pyright) run
// one after the other by hand on the same text in the same run. The longest
// time the UI thread spent in one event during the refresh is reported too.
//
// Goals: the refresh within 1.2x of the checkers by hand; the longest
// UI-thread slice under 50 ms. Checkers that are not installed are left out
// of both sides alike.
#include <benchmark/benchmark.h>

#include "bench_services.h"
#include "timed_application.h"

#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <QFile>
#include <csignal>
#include <set>

#include "core/analysis/python_syntax_service.h"
#include "core/common/qt_ui_dispatcher.h"
#include "core/common/stop_event.h"
#include "core/common/ui_poster.h"
#include "core/diagnostics/diagnostics_controller.h"
#include "core/diagnostics/python_static_analysis.h"
#include "core/lsp/lsp_manager.h"
#include "generated_python.h"
#include "ui/panels/panel_manager.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zelo;

using zelo::bench::TimedApplication;

TimedApplication* g_app = nullptr;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs every delayed call at once: the timers are not what is measured.
class ImmediateScheduler final : public common::UiScheduler {
 public:
  explicit ImmediateScheduler(std::shared_ptr<common::UiScheduler> inner) : inner_(std::move(inner)) {}
  TimerId call_later(int, std::function<void()> fn) override { return inner_->call_later(0, std::move(fn)); }
  void cancel(TimerId id) override { inner_->cancel(id); }

 private:
  std::shared_ptr<common::UiScheduler> inner_;
};

class Window final : public diagnostics::DiagnosticsWindowPort {
 public:
  std::optional<QString> current_file() override { return file; }
  QString editor_text(qsizetype max_chars) override { return text.left(max_chars); }
  void set_diagnostics(const diagnostics::ProblemList& rows) override {
    panels->set_diagnostics(rows);
    ++publications;
    last_sources.clear();
    for (const auto& r : rows) last_sources.insert(r.source);
  }
  QString file;
  QString text;
  ui::panels::PanelManager* panels = nullptr;
  int publications = 0;
  std::set<QString> last_sources;
};

// About a hundred findings: undefined names, unused imports and variables.
QString findings_source() {
  QString text = QString::fromUtf8(bench::generated_python_source(9900));
  for (int i = 0; i < 34; ++i) {
    text += QStringLiteral("import module_%1\n").arg(i);
    text += QStringLiteral("def use_%1():\n    unused_%1 = 1\n    return missing_%1\n").arg(i);
  }
  return text;
}

void BM_DiagnosticsRefreshVersusCheckersByHand(benchmark::State& state) {
  std::signal(SIGPIPE, SIG_IGN);
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("generated.py"));
  const QString text = findings_source();
  {
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(text.toUtf8());
  }
  auto dispatcher = std::make_shared<common::QtUiDispatcher>();
  common::install_ui_poster(dispatcher);
  ImmediateScheduler scheduler(dispatcher);
  lsp::LSPManager lsp;
  QWidget host;
  auto* panels = new ui::panels::PanelManager(&host, dispatcher);
  host.resize(900, 300);
  host.show();
  Window window;
  window.file = file;
  window.text = text;
  window.panels = panels;
  diagnostics::DiagnosticsChecks checks = diagnostics::standard_diagnostics_checks(&lsp);
  diagnostics::DiagnosticsController controller(scheduler, window, checks);
  // The parser helper is started once before either side is timed.
  (void)lsp.get_diagnostics_sync(file, QStringLiteral("x = 1\n"));

  double by_hand_ms = 0, refresh_ms = 0, slice_ms = 0;
  size_t rows = 0;
  for (auto _ : state) {
    common::StopEvent never;
    auto start = Clock::now();
    diagnostics::ProblemList by_hand = checks.compile_check(file, text);
    for (const auto* checker : {&checks.ruff, &checks.pyright}) {
      if (auto found = (*checker)(file, text, never)) by_hand.insert(by_hand.end(), found->begin(), found->end());
    }
    by_hand_ms = ms(Clock::now() - start);
    std::set<QString> expected;
    for (const auto& r : by_hand) expected.insert(r.source);

    g_app->longest = {};
    g_app->measuring = true;
    window.publications = 0;
    window.last_sources.clear();
    start = Clock::now();
    controller._refresh_diagnostics_after_file_open();
    const auto limit = start + std::chrono::minutes(2);
    while (window.last_sources != expected || controller.checks_running()) {
      if (Clock::now() > limit) {
        state.SkipWithError("the rows never arrived");
        break;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    refresh_ms = ms(Clock::now() - start);
    g_app->measuring = false;
    slice_ms = ms(g_app->longest);
    rows = panels->problems().size();
    state.counters["by_hand_rows"] = static_cast<double>(by_hand.size());
  }
  state.counters["refresh_ms"] = refresh_ms;
  state.counters["checkers_by_hand_ms"] = by_hand_ms;
  state.counters["refresh_over_by_hand"] = by_hand_ms > 0 ? refresh_ms / by_hand_ms : 0;
  state.counters["longest_ui_slice_ms"] = slice_ms;
  state.counters["rows_shown"] = static_cast<double>(rows);
  controller.shutdown();
  panels->shutdown();
  dispatcher->shutdown();
}
BENCHMARK(BM_DiagnosticsRefreshVersusCheckersByHand)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApplication app(argc, argv);
  g_app = &app;
  zelo::bench::BenchServices services;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
