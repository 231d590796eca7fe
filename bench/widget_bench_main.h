#pragma once
// The entry of a benchmark program of widgets: offscreen unless a platform
// is set, one application object (of type `App`, handed to `started`), the
// services for the run, the workbench's look (the window's own start-up
// settings), then the registered benchmarks.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <functional>

#include "bench_services.h"
#include "ui/window/app_style.h"

namespace zelo::bench {

template <class App = QApplication>
int run_widget_benchmarks(int argc, char** argv, const std::function<void(App&)>& started = {}) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  App app(argc, argv);
  if (started) started(app);
  BenchServices services;
  QApplication::setApplicationName(QStringLiteral("Zelo AI Agent"));
  QApplication::setQuitOnLastWindowClosed(false);
  ui::window::apply_workbench_style(app);
  return run_registered_benchmarks(argc, argv);
}

}  // namespace zelo::bench
