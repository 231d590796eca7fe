#pragma once
// The process-wide configuration the application runs on, installed once at
// start-up by the entry point (and by anything that starts the window the
// same way, such as the memory benchmark): the default-settings fallback,
// the adaptive configuration as the source of adaptive reads, the settings
// manager (which reads or creates editor_settings.json and probes the
// machine through the adaptive configuration) and the applier that keeps the
// adaptive mode in step with the performance_mode setting. UI thread, before
// the window is built.
#include <functional>

namespace zelo::config {

// `before_mode_sync`, when given, runs after the settings are loaded and
// before the first mode synchronisation reads the adaptive values (the entry
// point waits there for the machine probe it started on a worker).
void install_process_configuration(const std::function<void()>& before_mode_sync = {});

// Creates the adaptive configuration and computes its first values: the
// machine probe, with the one blocking processor reading a process's first
// refresh takes. Any thread; the application services must be installed.
void probe_machine_for_adaptive_configuration();

}  // namespace zelo::config
