// Entry point: the first static initialiser notes when the libraries were
// loaded and installs the stop signal handlers; main runs the application
// (app/app_main.h).
#include "app/app_main.h"
#include "core/common/stop_signals.h"
#include "core/logging/process_timeline.h"

namespace {

// The moment the dynamic loader handed over: this is the program's first
// static initialiser (the lowest priority number runs first), so what came
// before it is loading and relocating the libraries and their own
// initialisers; the rest of this program's initialisers run between it and
// main.
double g_dynamic_loading_done = -1;
__attribute__((constructor(101))) void note_dynamic_loading_done() {
  g_dynamic_loading_done = zelo::logging::seconds_since_process_start();
  // SIGTERM and SIGINT from the first moment of the program on: each step
  // of the start-up below looks whether one came, and once the window
  // exists it runs its close road for them (before this, loading the
  // libraries, they end the process as they do by default).
  zelo::common::install_stop_signal_handlers();
}

}  // namespace

int main(int argc, char* argv[]) {
  zelo::app::AppRunOptions options;
  options.dynamic_loading_done = g_dynamic_loading_done;
  return zelo::app::run_application(argc, argv, options);
}
