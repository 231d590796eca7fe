// Apply in the settings dialog of the real window, as the user meets it:
// the window started offscreen as the entry point starts it, a project
// open with a Python file in the editor, the Python language server
// running, and in the dialog the Python server choice changed from the
// running one, a project-context and a service setting switched, so Apply
// (which stores what the user edited) restarts the language server, drops
// the model-configuration client and the project caches and refreshes the
// Problems list. Reports the longest time the UI thread spent
// in one event from the click until the language server has been replaced
// and the Problems refresh has run (`longest_ui_slice_ms`, and which event
// that was), the time until the dialog's success box (`to_success_box_ms`)
// and until the window's success line, which follows the server refresh
// (`to_success_line_ms`).
//
// Goal: `longest_ui_slice_ms` <= 50 (read the median of the three
// repetitions). A machine without pylsp measures the same road with no
// server to stop (`language_server_running` 0).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <memory>

#include "bench_services.h"
#include "core/common/qt_ui_dispatcher.h"
#include "core/common/ui_poster.h"
#include "core/config/app_paths.h"
#include "core/config/process_configuration.h"
#include "core/config/settings_access.h"
#include "core/diagnostics/diagnostics_controller.h"
#include "core/logging/log.h"
#include "core/lsp/lsp_manager.h"
#include "support/recording_dialogs.h"
#include "timed_application.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/window/app_style.h"
#include "window_bench.h"
#include "ui/window/main_window.h"

namespace {

using zelo::bench::run_events_until;
using zelo::bench::TimedApplication;
TimedApplication* g_app = nullptr;

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }


void BM_SettingsApplyLongestUiSlice(benchmark::State& state) {
  QTemporaryDir home;
  const QString app_dir = zelo::bench::start_in_app_folder(home.path());
  auto dispatcher = std::make_shared<zelo::common::QtUiDispatcher>();
  zelo::common::install_ui_poster(dispatcher);

  const QString project = QDir(home.path()).filePath(QStringLiteral("project"));
  QDir().mkpath(project);
  const QString file = QDir(project).filePath(QStringLiteral("main.py"));
  {
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write("import os\n\n\ndef main():\n    print(os.getcwd())\n\n\nmain()\n");
  }
  const bool have_pylsp = !QStandardPaths::findExecutable(QStringLiteral("pylsp")).isEmpty();
  double longest = 0, to_box = 0, to_line = 0;
  bool server_running = false;
  {
    auto dialogs = std::make_shared<zelo::test::RecordingDialogs>();
    dialogs->chosen = project;
    zelo::lsp::LSPManager* servers = nullptr;
    zelo::ui::window::MainWindowOptions options;
    options.app_dir = app_dir;
    options.scheduler = dispatcher;
    options.dialogs = dialogs;
    options.diagnostics_checks = [&servers](zelo::lsp::LSPManager* lsp) {
      servers = lsp;
      return zelo::diagnostics::standard_diagnostics_checks(lsp);
    };
    zelo::ui::window::MainWindow window(std::move(options));
    if (!run_events_until([&] { return window.main_window_revealed() && !window.startup_splash(); })) {
      state.SkipWithError("the window was never revealed");
      return;
    }
    window._open_folder();
    window.open_file_at(file, 1);
    run_events_until([] { return false; }, 1500);  // the terminal start, the first Problems refresh

    for (auto _ : state) {
      zelo::config::set_setting("python_lsp", "pylsp");
      server_running = have_pylsp && servers && servers->start_server(zelo::lsp::LspLanguage::PYTHON);
      window.settings_btn->click();
      zelo::ui::dialogs::SettingsDialog* dialog = window.settings_dialog();
      QPushButton* apply = dialog ? dialog->button(QStringLiteral("apply")) : nullptr;
      zelo::ui::dialogs::SettingsPages* pages = dialog ? dialog->pages() : nullptr;
      auto* server_choice = pages ? qobject_cast<QComboBox*>(pages->control("python_lsp")) : nullptr;
      auto* large_files = pages ? qobject_cast<QCheckBox*>(pages->control("project_context_analyze_large_files")) : nullptr;
      auto* guest_mode = pages ? qobject_cast<QCheckBox*>(pages->control("remote_guest_mode_enabled")) : nullptr;
      if (!apply || !server_choice || !large_files || !guest_mode) {
        state.SkipWithError("the settings dialog has no Apply or lacks a control");
        break;
      }
      // The user's edits: another server than the one running, and one
      // setting of the project context and of the service each.
      server_choice->setEditText(QStringLiteral("jedi-language-server"));
      large_files->setChecked(!large_files->isChecked());
      guest_mode->setChecked(!guest_mode->isChecked());
      run_events_until([] { return false; }, 300);
      auto* status = qobject_cast<QLabel*>(window.status_items.at(QStringLiteral("status_message")));
      status->clear();
      const size_t boxes_before = dialogs->boxes.size();
      g_app->reset();
      g_app->measuring = true;
      const auto start = std::chrono::steady_clock::now();
      QTimer::singleShot(0, apply, &QPushButton::click);
      const bool boxed = run_events_until([&] { return dialogs->boxes.size() > boxes_before; });
      to_box = ms(std::chrono::steady_clock::now() - start);
      const bool lined =
          run_events_until([&] { return status->text() == QLatin1String("Settings applied successfully"); });
      to_line = ms(std::chrono::steady_clock::now() - start);
      // The server replaced and the Problems refresh run.
      run_events_until([&] { return !servers || !servers->has_running_server(zelo::lsp::LspLanguage::PYTHON); });
      run_events_until([] { return false; }, 1500);
      g_app->measuring = false;
      longest = ms(g_app->longest);
      if (!boxed || !lined || dialogs->boxes.back().text != QLatin1String("Settings applied successfully!")) {
        state.SkipWithError("Apply did not report success");
        break;
      }
      dialog->button(QStringLiteral("close"))->click();
      run_events_until([] { return false; }, 200);
    }
    state.counters["longest_ui_slice_ms"] = longest;
    state.counters["longest_event_type"] = static_cast<double>(g_app->longest_event);
    state.counters["to_success_box_ms"] = to_box;
    state.counters["to_success_line_ms"] = to_line;
    state.counters["language_server_running"] = server_running ? 1 : 0;
    state.SetLabel(g_app->longest_receiver);
    window.set_skip_save_on_quit(true);
    window.quit_app();
  }
  dispatcher->shutdown();
  zelo::common::install_ui_poster(nullptr);
  zelo::logging::shutdown_log();
}
BENCHMARK(BM_SettingsApplyLongestUiSlice)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApplication app(argc, argv);
  g_app = &app;
  QApplication::setQuitOnLastWindowClosed(false);
  // The entry point's look: the workbench style, then the stored (dark)
  // appearance.
  zelo::ui::window::apply_workbench_style(app);
  zelo::bench::BenchServices services;
  zelo::ui::window::apply_appearance(app, zelo::config::AppearanceMode::dark);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
