#pragma once
// What the benchmarks of the real main window share: the window's options
// for a run in a temporary application folder (the application's own UI
// dispatcher, no splash, no interpreter probe) and a wait on the event loop.
#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "core/common/qt_ui_dispatcher.h"
#include "ui/window/main_window.h"

namespace zelo::bench {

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
