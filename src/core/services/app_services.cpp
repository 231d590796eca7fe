#include "core/services/app_services.h"

#include <atomic>
#include <stdexcept>
#include <exception>
#include <spdlog/spdlog.h>

#include "core/analysis/ai_editor_pipeline.h"
#include "core/assist/autocomplete/smart_completion_engine.h"
#include "core/assist/autonomy_manager.h"
#include "core/assist/project/context_understanding_engine.h"
#include "core/assist/project/intelligent_suggestion_engine.h"
#include "core/assist/project/project_structure_analyzer.h"
#include "core/assist/quality/code_quality_analyzer.h"
#include "core/assist/quality/error_predictor.h"
#include "core/assist/quality/refactoring_engine.h"
#include "core/assist/quality/smart_refactoring.h"
#include "core/assist/learning/personalization_engine.h"
#include "core/assist/learning/user_behavior_tracker.h"
#include "core/assist/learning/user_learning_engine.h"
#include "core/assist/sprint_dashboard.h"
#include "core/analysis/ast_indexer.h"
#include "core/analysis/cache_manager.h"
#include "core/analysis/python_syntax_service.h"
#include "core/analysis/request_engine.h"
#include "core/analysis/smart_context_builder.h"
#include "core/config/adaptive_config.h"
#include "core/config/profile_session.h"
#include "core/config/secret_store.h"
#include "core/config/settings_access.h"
#include "core/config/settings_manager.h"
#include "core/engine/context_window_manager.h"
#include "core/engine/engine_seams.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/input_sanitizer.h"
#include "core/engine/performance_monitor.h"
#include "core/engine/rate_limiter.h"
#include "core/engine/remote_model_client.h"
#include "core/engine/safe_network_client.h"
#include "core/operations/smart_batch_processor.h"
#include "core/terminal/parallel_tool_executor.h"
#include "core/terminal/terminal.h"
#include "core/tracking/ai_operation_tracker.h"
#include "core/tracking/interactive_options_manager.h"
#include "core/tracking/task_tracker.h"
#include "core/workspace/scanner_cache.h"

namespace zelo::services {

namespace {

std::atomic<AppServices*> g_installed{nullptr};

// Releases one slot's service after `stop` ran on it; a failing stop is
// logged and the next service is still released.
template <class T, class Stop>
void release(ServiceSlot<T>& slot, const char* name, Stop stop) {
  const std::shared_ptr<T> service = slot.take();
  if (!service) return;
  try {
    stop(*service);
  } catch (const std::exception& e) {
    spdlog::warn("[SYSTEM] Stopping {} failed: {}", name, e.what());
  }
}

template <class T>
void release(ServiceSlot<T>& slot, const char* name) {
  release(slot, name, [](T&) {});
}

}  // namespace

AppServices::AppServices(AppServicesOptions options) : options_(std::move(options)) {}

AppServices::~AppServices() {
  shutdown();
  AppServices* self = this;
  g_installed.compare_exchange_strong(self, nullptr);
}

void AppServices::shutdown() {
  // Bottom up: what runs threads or processes first, then what they used.
  release(performance_monitor, "the performance monitor", [](engine::PerformanceMonitor& m) { m.stop_monitoring(); });
  release(intelligent_suggestion_engine, "the intelligent suggestion engine");
  release(context_understanding_engine, "the project context engine");
  release(project_structure_analyzer, "the project structure analyzer");
  release(personalization_engine, "the personalisation engine");
  release(user_learning_engine, "the user learning engine");
  release(user_behavior_tracker, "the user behaviour tracker");
  release(sprint_dashboard, "the progress dashboard");
  release(smart_completion_engine, "the smart completion engine");
  release(autonomy_manager, "the autonomy manager");
  release(smart_refactoring, "the refactoring applier");
  release(refactoring_engine, "the refactoring engine");
  release(error_predictor, "the error predictor");
  release(code_quality_analyzer, "the code quality analyzer");
  release(context_window_manager, "the context window manager");
  release(engine_input_screener, "the engine's input screener");
  release(input_sanitizer, "the input sanitizer");
  release(engine_rate_limiter, "the engine's rate limiter");
  release(rate_limiter, "the rate limiter");
  release(safe_network_client, "the safe network client");
  release(usage_reporter, "the usage reporter");
  release(remote_model_client, "the model-configuration client");
  release(profile_session_store, "the account session store");
  release(http_transport, "the HTTP transport");
  release(batch_processor, "the batch processor", [](operations::SmartBatchProcessor& p) { p.stop(); });
  release(parallel_executor, "the tool executor");
  release(shared_terminal, "the shared terminal", [](terminal::Terminal& t) { t.stop_terminal(); });
  release(ai_tracker, "the operation tracker");
  release(interactive_manager, "the question manager");
  release(task_tracker, "the task tracker");
  release(editor_pipeline, "the code context pipeline");
  release(request_engine, "the request engine");
  release(context_builder, "the context builder");
  release(ast_cache_manager, "the code index cache");
  release(ast_indexer, "the code indexer");
  release(python_syntax_service, "the Python syntax service",
          [](analysis::PythonSyntaxService& s) { s.shutdown(); });
  release(scanner_cache, "the scanner cache");
  release(adaptive_config, "the adaptive configuration");
  release(settings_manager, "the settings manager", [](config::SettingsManager& manager) {
    // Reads through the settings access fall back to defaults from now on.
    if (config::installed_settings_source().get() == &manager) config::install_settings_source(nullptr);
  });
}

AppServices* AppServices::installed() { return g_installed.load(); }

AppServices* AppServices::install(AppServices* services) { return g_installed.exchange(services); }

AppServices& AppServices::current() {
  AppServices* services = g_installed.load();
  if (!services) {
    spdlog::critical("[SYSTEM] A process-wide service was asked for before the application services were built");
    throw std::logic_error("process-wide services used before the application services were built");
  }
  return *services;
}

}  // namespace zelo::services
