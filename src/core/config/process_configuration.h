#pragma once
// The process-wide configuration the application runs on, installed once at
// start-up by the entry point (and by anything that starts the window the
// same way, such as the memory benchmark): the default-settings fallback,
// the adaptive configuration as the source of adaptive reads, the settings
// manager (which reads or creates editor_settings.json and probes the
// machine through the adaptive configuration) and the applier that keeps the
// adaptive mode in step with the performance_mode setting. UI thread, before
// the window is built.

namespace zelo::config {

void install_process_configuration();

}  // namespace zelo::config
