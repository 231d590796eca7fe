#pragma once
// The owner of the process-wide services.
//
// The entry point builds one `AppServices` before the window and installs
// it; every `get_...` accessor of the core (settings manager, adaptive
// configuration, shared terminal, batch processor, Python syntax service,
// caches, trackers, question manager, ...) forwards to a slot here. Each slot
// is built on first use by its accessor, under the slot's own lock.
// `shutdown()` stops what runs threads or child processes and releases the
// services in the reverse of the order they are declared below, joining
// every thread they started; the entry point calls it before the log stops.
//
// Tests build their own `AppServices` (a temporary application folder, an
// in-memory key store, fake machine figures) and install it with
// `AppServicesScope`, instead of clearing globals. With none installed an
// accessor is a programming error: it logs and throws std::logic_error
// (readers with a fallback, such as the adaptive access, take the fallback).
//
// Threads: `current()` and the slots may be used from any thread; `install`,
// `shutdown` and destruction belong to the thread that built the services,
// once no other thread uses them.
#include <QString>
#include <functional>
#include <memory>

#include "core/services/service_slot.h"

namespace zelo::config {
class AdaptiveConfig;
class ProfileSessionStore;
class SecretStore;
class SettingsManager;
}  // namespace zelo::config
namespace zelo::workspace {
class ScannerCache;
}
namespace zelo::analysis {
class AIEditorPipeline;
class ASTIndexer;
class CacheManager;
class PythonSyntaxService;
class RequestEngine;
class SmartContextBuilder;
}  // namespace zelo::analysis
namespace zelo::tracking {
class AIOperationTracker;
class InteractiveOptionsManager;
class TaskTracker;
}  // namespace zelo::tracking
namespace zelo::terminal {
class ParallelToolExecutor;
class Terminal;
}  // namespace zelo::terminal
namespace zelo::operations {
class SmartBatchProcessor;
}
namespace zelo::engine {
class ChatRateLimiter;
class ContextWindowManager;
class InputSanitizer;
class InputScreener;
class PerformanceMonitor;
class RateLimiter;
class RemoteModelClient;
class SafeNetworkClient;
}  // namespace zelo::engine
namespace zelo::engine::providers {
class UsageReporter;
}
namespace zelo::engine::http {
class HttpTransport;
}
namespace zelo::assist {
class AutonomyManager;
class SprintDashboard;
}
namespace zelo::assist::learning {
class PersonalizationEngine;
class UserBehaviorTracker;
class UserLearningEngine;
}  // namespace zelo::assist::learning
namespace zelo::assist::autocomplete {
class SmartCompletionEngine;
}
namespace zelo::assist::quality {
class CodeQualityAnalyzer;
class ErrorPredictor;
class RefactoringEngine;
class SmartRefactoring;
}  // namespace zelo::assist::quality
namespace zelo::assist::project {
class ContextUnderstandingEngine;
class IntelligentSuggestionEngine;
class ProjectStructureAnalyzer;
}  // namespace zelo::assist::project

namespace zelo::services {

struct AppServicesOptions {
  // Folder of editor_settings.json; empty: the application folder.
  QString app_dir;
  // Where provider keys and the account token live; null: the platform's
  // protected store (in memory, with a notice, when none answers).
  std::shared_ptr<config::SecretStore> secret_store;
  // Console notices of the settings manager; empty: the default sink.
  std::function<void(const QString&)> notice;
  // Builds the adaptive configuration; empty: measured from the machine.
  std::function<std::shared_ptr<config::AdaptiveConfig>()> adaptive_factory;
};

class AppServices {
 public:
  explicit AppServices(AppServicesOptions options = {});
  ~AppServices();  // shutdown(), and uninstalls itself if installed
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  const AppServicesOptions& options() const { return options_; }

  // Stops and releases every service built so far, in reverse declaration
  // order; threads are joined and child processes ended. Each service is
  // stopped once: a second call finds the slots empty. An accessor used
  // afterwards builds a fresh service, which the destructor releases.
  void shutdown();

  // The installed services; logs and throws std::logic_error when none is
  // installed.
  static AppServices& current();
  // The installed services or null.
  static AppServices* installed();
  // Makes `services` the process's current services (null uninstalls);
  // returns the previous ones.
  static AppServices* install(AppServices* services);

  // Declaration order is creation-dependency order: a service may use those
  // above it, so shutdown releases from the bottom up.
  ServiceSlot<config::SettingsManager> settings_manager;
  ServiceSlot<config::AdaptiveConfig> adaptive_config;
  ServiceSlot<workspace::ScannerCache> scanner_cache;
  ServiceSlot<analysis::PythonSyntaxService> python_syntax_service;
  ServiceSlot<analysis::ASTIndexer> ast_indexer;
  ServiceSlot<analysis::CacheManager> ast_cache_manager;
  ServiceSlot<analysis::SmartContextBuilder> context_builder;
  ServiceSlot<analysis::RequestEngine> request_engine;
  ServiceSlot<analysis::AIEditorPipeline> editor_pipeline;
  ServiceSlot<tracking::TaskTracker> task_tracker;
  ServiceSlot<tracking::InteractiveOptionsManager> interactive_manager;
  ServiceSlot<tracking::AIOperationTracker> ai_tracker;
  ServiceSlot<terminal::Terminal> shared_terminal;
  ServiceSlot<terminal::ParallelToolExecutor> parallel_executor;
  ServiceSlot<operations::SmartBatchProcessor> batch_processor;
  ServiceSlot<engine::http::HttpTransport> http_transport;
  // The maker's services and the guarded web fetch.
  ServiceSlot<config::ProfileSessionStore> profile_session_store;  // the null store unless the entry point installs one
  ServiceSlot<engine::RemoteModelClient> remote_model_client;      // replaced whole by refresh_remote_client
  ServiceSlot<engine::providers::UsageReporter> usage_reporter;     // empty: the remote client reports
  ServiceSlot<engine::SafeNetworkClient> safe_network_client;
  ServiceSlot<engine::RateLimiter> rate_limiter;
  ServiceSlot<engine::ChatRateLimiter> engine_rate_limiter;  // the one the engine asks; the above by default
  ServiceSlot<engine::InputSanitizer> input_sanitizer;
  ServiceSlot<engine::InputScreener> engine_input_screener;  // the one the engine asks; the above by default
  ServiceSlot<const engine::ContextWindowManager> context_window_manager;
  ServiceSlot<assist::AutonomyManager> autonomy_manager;
  ServiceSlot<assist::autocomplete::SmartCompletionEngine> smart_completion_engine;  // the editor's Tab completion
  // The editor's refactoring keys and their analysis.
  ServiceSlot<assist::quality::CodeQualityAnalyzer> code_quality_analyzer;
  ServiceSlot<assist::quality::RefactoringEngine> refactoring_engine;
  ServiceSlot<assist::quality::SmartRefactoring> smart_refactoring;
  ServiceSlot<assist::quality::ErrorPredictor> error_predictor;
  // What the assistance features learn of the user and how far they have
  // come; in memory only.
  ServiceSlot<assist::SprintDashboard> sprint_dashboard;
  ServiceSlot<assist::learning::UserBehaviorTracker> user_behavior_tracker;
  ServiceSlot<assist::learning::UserLearningEngine> user_learning_engine;
  ServiceSlot<assist::learning::PersonalizationEngine> personalization_engine;
  // Understanding the open project and the suggestions that know it.
  ServiceSlot<assist::project::ProjectStructureAnalyzer> project_structure_analyzer;
  ServiceSlot<assist::project::ContextUnderstandingEngine> context_understanding_engine;
  ServiceSlot<assist::project::IntelligentSuggestionEngine> intelligent_suggestion_engine;
  ServiceSlot<engine::PerformanceMonitor> performance_monitor;  // its sampler runs from its first use

 private:
  AppServicesOptions options_;
};

// Installs services for a scope and puts the previous ones back at its end.
class AppServicesScope {
 public:
  explicit AppServicesScope(AppServices& services) : previous_(AppServices::install(&services)) {}
  ~AppServicesScope() { AppServices::install(previous_); }
  AppServicesScope(const AppServicesScope&) = delete;
  AppServicesScope& operator=(const AppServicesScope&) = delete;

 private:
  AppServices* previous_;
};

// Shorthand for AppServices::current().
inline AppServices& current() { return AppServices::current(); }

}  // namespace zelo::services
