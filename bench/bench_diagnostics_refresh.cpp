// One refresh of the Problems list for a 10,000-line Python file with about
// a hundred findings: from the trigger to the rows on the panel (the
// pipeline's 100/300 ms timers excluded: the passes are run the moment they
// come due), against the same checkers (compile check, ruff, pyright) run
// one after the other by hand on the same text in the same run. The longest
// time the UI thread spent in one event during the refresh is reported too,
// and what the refresh adds to its two checkers (`pipeline_overhead_ms`:
// the refresh less the time ruff and pyright took inside it).
//
// Goals: the refresh within 1.2x of the checkers by hand; the longest
// UI-thread slice under 50 ms. Checkers that are not installed are left out
// of both sides alike. Three repetitions, the order of the two sides
// alternating: the checkers' own times vary by tens of percent on a busy
// machine, so read the medians.
//
// While it waits the UI thread sleeps in the event loop, as the window's
// does: a loop that spins takes a core from the checkers it is waiting for.
#include <benchmark/benchmark.h>

#include "bench_services.h"
#include "timed_application.h"

#include <QApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <QFile>
#include <csignal>
#include <set>

#include "core/analysis/python_syntax_service.h"
#include "core/common/qt_ui_dispatcher.h"
#include "core/common/stop_event.h"
#include "core/common/ui_poster.h"
#include "core/diagnostics/diagnostics_controller.h"
#include "core/diagnostics/problem_dedupe.h"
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
  QString editor_text() override { return text; }
  void set_diagnostics(const diagnostics::ProblemList& rows) override {
    panels->set_diagnostics(rows);
    ++publications;
    last_sources.clear();
    for (const auto& r : rows) last_sources.insert(r.source);
  }
  void set_diagnostics_state(const diagnostics::DiagnosticsState& state) override {
    panels->set_diagnostics_state(state.checking, state.edited_since);
  }
  QString file;
  QString text;
  ui::panels::PanelManager* panels = nullptr;
  int publications = 0;
  std::set<QString> last_sources;
};

constexpr int kLines = 10000;
constexpr std::chrono::minutes kCheckerTimeout{2};

// A 10,000-line module with about a hundred findings (undefined names,
// unused imports and variables) near its end. The pipeline checks only the
// first 200,000 characters of the editor text, so the whole module has to
// fit in them: a longer text is cut in the middle of a line, the cut reads
// as a syntax error and the checkers never run. Short assignments fill the
// lines the generated classes leave.
QString findings_source() {
  QString text = QString::fromUtf8(bench::generated_python_source(6000));
  QString findings;
  for (int i = 0; i < 34; ++i) {
    findings += QStringLiteral("import module_%1\n").arg(i);
    findings += QStringLiteral("def use_%1():\n    unused_%1 = 1\n    return missing_%1\n").arg(i);
  }
  const int filler = kLines - static_cast<int>(text.count(QLatin1Char('\n')) + findings.count(QLatin1Char('\n')));
  for (int i = 0; i < filler; ++i) text += QStringLiteral("x = 1\n");
  return text + findings;
}

int64_t status_kib(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  const QByteArray key = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
  }
  return 0;
}

void reset_peak_rss() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

using Runner = common::Result<diagnostics::ProblemList> (*)(const QString&, const QString&,
                                                            const diagnostics::CheckerOptions&,
                                                            const diagnostics::CheckerTools&);

// A checker with the time-out lifted that records how long its last call
// took.
diagnostics::DiagnosticsChecks::Checker timed_checker(Runner run, diagnostics::CheckerOptions options,
                                                      std::shared_ptr<const diagnostics::CheckerTools> tools,
                                                      std::shared_ptr<std::atomic<double>> took) {
  options.timeout = kCheckerTimeout;
  return [=](const QString& path, const QString& code, const common::StopEvent& cancel) {
    diagnostics::CheckerOptions with_cancel = options;
    with_cancel.cancel = &cancel;
    const auto start = Clock::now();
    auto rows = run(path, code, with_cancel, *tools);
    *took = ms(Clock::now() - start);
    return rows;
  };
}

std::set<QString> sources_of(const diagnostics::ProblemList& rows) {
  std::set<QString> sources;
  for (const auto& r : rows) sources.insert(r.source);
  return sources;
}

QString joined(const std::set<QString>& sources) {
  return QStringList(sources.begin(), sources.end()).join(QLatin1Char(','));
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
  // The checkers' 15 s and 25 s time-outs are lifted on both sides: on a
  // busy machine the WebAssembly ruff and pyright can take longer on this
  // module, and a checker ended on one side only leaves nothing to compare.
  const auto tools = std::make_shared<const diagnostics::CheckerTools>(diagnostics::default_checker_tools());
  auto ruff_ms = std::make_shared<std::atomic<double>>(0), pyright_ms = std::make_shared<std::atomic<double>>(0);
  checks.ruff = timed_checker(&diagnostics::ruff_diagnostics, diagnostics::kRuffDefaults, tools, ruff_ms);
  checks.pyright = timed_checker(&diagnostics::pyright_diagnostics, diagnostics::kPyrightDefaults, tools, pyright_ms);
  diagnostics::DiagnosticsController controller(scheduler, window, checks);
  // The parser helper is started and the spelling dictionaries are loaded
  // once, before either side is timed, as they are after the first refresh
  // of a session.
  (void)lsp.get_diagnostics_sync(file, QStringLiteral("x = 1\n"));
  if (checks.spelling)
    (void)checks.spelling->get_spelling_diagnostics(file, QStringLiteral("# warm\n"), QStringLiteral("comments_strings"), 3.0);

  double by_hand_ms = 0, refresh_ms = 0, slice_ms = 0;
  int64_t peak_growth_kib = 0;
  size_t rows = 0;
  // The side that runs second meets a machine warmed by the first: odd
  // repetitions run the refresh first.
  static int repetition = 0;
  const bool refresh_first = repetition++ % 2 == 1;
  for (auto _ : state) {
    common::StopEvent never;
    // Spelling is timed apart: the buffer pass runs it, the hand side does
    // not.
    const auto spell_start = Clock::now();
    const diagnostics::ProblemList spelled =
        checks.spelling ? checks.spelling->get_spelling_diagnostics(file, text, QStringLiteral("comments_strings"), 3.0)
                        : diagnostics::ProblemList{};
    state.counters["spelling_ms"] = ms(Clock::now() - spell_start);

    diagnostics::ProblemList compiled, checked;
    const auto run_by_hand = [&] {
      const auto start = Clock::now();
      compiled = checks.compile_check(file, text);
      for (const auto* checker : {&checks.ruff, &checks.pyright}) {
        if (auto found = (*checker)(file, text, never)) checked.insert(checked.end(), found->begin(), found->end());
      }
      by_hand_ms = ms(Clock::now() - start);
      state.counters["ruff_by_hand_ms"] = ruff_ms->load();
      state.counters["pyright_by_hand_ms"] = pyright_ms->load();
    };
    bool late = false;
    const auto run_refresh = [&] {
      g_app->reset();
      g_app->measuring = true;
      window.publications = 0;
      window.last_sources.clear();
      const int64_t rss_before = status_kib("VmRSS");
      reset_peak_rss();
      QTimer tick;
      tick.start(10);
      const auto start = Clock::now();
      controller._refresh_diagnostics_after_file_open();
      // Done once both passes have run and published: the buffer pass and
      // then the tools pass each publish once.
      const auto limit = start + std::chrono::minutes(5);
      while (window.publications < 2 || controller.buffer_pass_pending() || controller.tools_pass_pending() ||
             controller.checks_running()) {
        if (Clock::now() > limit) {
          late = true;
          break;
        }
        // Sleeps in the event loop as the window does; the tick wakes it to
        // look at the workers.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      }
      // The last result the workers posted (a run may publish ruff's rows
      // first and then all of them).
      QCoreApplication::processEvents();
      refresh_ms = ms(Clock::now() - start);
      g_app->measuring = false;
      peak_growth_kib = status_kib("VmHWM") - rss_before;
      slice_ms = ms(g_app->longest);
      state.counters["ruff_in_refresh_ms"] = ruff_ms->load();
      state.counters["pyright_in_refresh_ms"] = pyright_ms->load();
      state.counters["pipeline_overhead_ms"] = refresh_ms - ruff_ms->load() - pyright_ms->load();
    };
    if (refresh_first) run_refresh();
    run_by_hand();
    if (!refresh_first) run_refresh();

    state.counters["by_hand_rows"] = static_cast<double>(compiled.size() + checked.size());
    // What the list must show: the compile check's rows, the spelling rows,
    // then the checkers', de-duplicated.
    diagnostics::ProblemList expected_rows = compiled;
    expected_rows.insert(expected_rows.end(), spelled.begin(), spelled.end());
    expected_rows.insert(expected_rows.end(), checked.begin(), checked.end());
    expected_rows = diagnostics::dedupe_problem_entries(expected_rows);
    const std::set<QString> expected = sources_of(expected_rows);
    if (late || window.last_sources != expected || panels->problems() != expected_rows) {
      const std::string why = QStringLiteral("%1 (sources expected: %2; shown: %3; %4 publications)")
                                  .arg(late ? QStringLiteral("the rows never arrived")
                                            : QStringLiteral("the rows shown are not the rows by hand"),
                                       joined(expected), joined(window.last_sources))
                                  .arg(window.publications)
                                  .toStdString();
      state.SkipWithError(why.c_str());
      break;
    }
    rows = panels->problems().size();
  }
  state.counters["refresh_ms"] = refresh_ms;
  state.counters["checkers_by_hand_ms"] = by_hand_ms;
  state.counters["refresh_over_by_hand"] = by_hand_ms > 0 ? refresh_ms / by_hand_ms : 0;
  state.counters["longest_ui_slice_ms"] = slice_ms;
  state.counters["rows_shown"] = static_cast<double>(rows);
  state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_growth_kib);
  controller.shutdown();
  panels->shutdown();
  dispatcher->shutdown();
}
BENCHMARK(BM_DiagnosticsRefreshVersusCheckersByHand)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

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
