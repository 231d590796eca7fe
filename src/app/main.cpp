// Entry point: configures the log, the settings and the look, builds the
// main window, starts the update check and runs the main loop.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <QApplication>
#include <QSocketNotifier>
#include <QDir>
#include <QIcon>
#include <spdlog/spdlog.h>

#include "core/common/qt_ui_dispatcher.h"
#include "core/common/ui_poster.h"
#include "core/common/owned_thread.h"
#include "core/config/adaptive_config_source.h"
#include "core/config/app_paths.h"
#include "core/config/settings_manager.h"
#include "core/engine/update_checker.h"
#include "core/logging/log.h"
#include "ui/window/app_style.h"
#include "ui/window/main_window.h"

namespace {

// SIGTERM and SIGINT close the window like the user would: the handler only
// writes to a pipe, and the UI thread quits the main loop when it sees it.
// The pipe is close-on-exec: no program the application starts inherits it.
int g_signal_pipe[2] = {-1, -1};

void on_termination_signal(int) {
  const char c = 1;
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &c, 1);
}

void install_termination_handlers(QApplication& app) {
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
    char c;
    [[maybe_unused]] auto n = ::read(g_signal_pipe[0], &c, 1);
    notifier->setEnabled(false);
    QApplication::closeAllWindows();
    QApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = on_termination_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
  // A write to a child process that has exited must fail, not end the app.
  std::signal(SIGPIPE, SIG_IGN);

  // The application object comes first: the protected credential store used
  // by the settings needs it.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zelo AI Agent"));
  QApplication::setApplicationVersion(QStringLiteral(ZELO_VERSION));
  install_termination_handlers(app);

  zelo::config::ensure_app_dir();
  const QString app_dir = zelo::config::get_app_dir();
  // Caches named relative to the working folder land in the application folder.
  QDir::setCurrent(app_dir);

  // 1. The log: everything goes to <app dir>/logs/app.log, nothing to the console.
  zelo::logging::configure_root_log(app_dir, 1000);
  spdlog::info("Zelo AI Agent {} starting; application folder {}", ZELO_VERSION, app_dir.toStdString());

  // 2. Process-wide configuration: the settings manager reads or creates
  // editor_settings.json and applies the performance mode to the adaptive
  // configuration, whose creation probes the machine (and logs its figures).
  zelo::config::install_default_settings_fallback();
  zelo::config::install_adaptive_config_source();
  zelo::config::get_settings_manager();
  zelo::config::set_performance_mode_applier(zelo::config::apply_adaptive_mode);

  auto dispatcher = std::make_shared<zelo::common::QtUiDispatcher>();
  zelo::common::install_ui_poster(dispatcher);

  // 3. Dark appearance, blue theme.
  zelo::ui::window::apply_dark_blue_theme(app);
  QApplication::setWindowIcon(QIcon(zelo::config::get_resource_path("assets/icon.png")));

  // 4. The main window.
  zelo::ui::window::MainWindow window;
  window.show();
  spdlog::info("[SYSTEM] Main window ready");

  // 5. The update check, on its own thread; its one UI action is posted.
  zelo::engine::OfflineUpdateChecker checker(app_dir);
  zelo::common::OwnedThread update_thread("check_updates", [&](const zelo::common::StopEvent&) {
    zelo::engine::check_updates(checker, [&window](const nlohmann::ordered_json& info) {
      window.after(0, [&window, info] { window.show_update_notification(info); });
    });
  });

  // 6. The main loop.
  const int rc = window.mainloop();
  spdlog::info("[SYSTEM] Shutting down");
  dispatcher->shutdown();
  update_thread.stop_and_join();
  zelo::common::install_ui_poster(nullptr);
  zelo::logging::shutdown_log();
  return rc;
}
