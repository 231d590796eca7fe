#pragma once
// What the benchmarks of the real main window share: the entry point's
// start in a temporary application folder, the window's options for a run
// there (the application's own UI dispatcher, no splash, no interpreter
// probe) and a wait on the event loop.
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "core/common/qt_ui_dispatcher.h"
#include "core/config/app_paths.h"
#include "core/config/process_configuration.h"
#include "core/config/settings_access.h"
#include "core/logging/log.h"
#include "ui/window/main_window.h"

namespace zelo::bench {

// The entry point's start, step by step, with `home` as the application
// folder and the user folder under it; the local model server and the
// maker's service point where nothing listens. Returns the application
// folder.
inline QString start_in_app_folder(const QString& home) {
  qputenv("ZELO_HOME", home.toUtf8());
  qputenv("ZELOAIEDITOR_USER_DIR", QDir(home).filePath(QStringLiteral("user")).toUtf8());
  qputenv("OLLAMA_HOST", "http://127.0.0.1:9");
  const QString app_dir = config::get_app_dir();
  config::ensure_app_dir();
  QDir::setCurrent(app_dir);
  logging::configure_root_log(app_dir, 1000);
  config::install_process_configuration();
  config::set_setting("remote_api_url", "http://127.0.0.1:9/api/model_config.php");
  return app_dir;
}

inline ui::window::MainWindowOptions window_bench_options(const QString& app_dir,
                                                          std::shared_ptr<common::QtUiDispatcher> dispatcher) {
  ui::window::MainWindowOptions options;
  options.app_dir = app_dir;
  options.scheduler = std::move(dispatcher);
  options.show_splash = false;
  options.python_version_probe = [](const common::StopEvent&) { return std::nullopt; };
  return options;
}

// Runs the event loop until `done` or `limit` passes. It sleeps while no
// event is due (the window's 50 ms polls wake it), so the UI thread's CPU
// time counts its work, not the wait.
inline bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace zelo::bench
