#include "app/composition_root.h"

#include "core/config/adaptive_config.h"
#include "core/config/proc_system_metrics.h"
#include "core/config/profile_session.h"
#include "core/config/saved_profile_session_store.h"
#include "core/config/secret_store.h"
#include "core/config/settings_access.h"
#include "core/engine/engine_seams.h"
#include "core/engine/http/curl_transport.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/input_sanitizer.h"
#include "core/engine/rate_limiter.h"
#include "core/engine/safe_network_client.h"
#include "core/operations/smart_batch_processor.h"
#include "core/services/app_services.h"
#include "core/terminal/parallel_tool_executor.h"
#include "core/terminal/shared_terminal.h"

namespace zelo::app {

ComposedServices compose_services(services::AppServices& services, const QString& app_dir) {
  // Provider keys and the account token: the platform's protected store, or
  // memory with a notice when none answers. Opened with the settings
  // manager, once the application object exists.
  services.provide(config::kSecretStoreSlot, [] { return config::open_protected_secret_store(); });
  // The adaptive parameters follow this machine's figures.
  services.provide(config::kAdaptiveConfigSlot, [] {
    return std::make_shared<config::AdaptiveConfig>(std::make_shared<config::ProcSystemMetrics>());
  });
  services.provide(engine::http::kHttpTransportSlot, [] { return std::make_shared<engine::http::CurlTransport>(); });
  // The engine's calls share the process's rate limiter, with the limits the
  // settings give when it is first asked for, and its input sanitizer.
  services.provide(engine::kChatRateLimiterSlot, []() -> std::shared_ptr<engine::ChatRateLimiter> {
    return engine::get_rate_limiter(config::get_setting_int("ai_rate_limit_calls", 100),
                                    config::get_setting_int("ai_rate_limit_window", 60));
  });
  services.provide(engine::kInputScreenerSlot,
                   []() -> std::shared_ptr<engine::InputScreener> { return engine::get_input_sanitizer(); });
  // The tool executor fetches web pages through the engine's guarded client
  // (the executor's layer does not know the engine).
  services.provide(terminal::kToolWebFetcherSlot,
                   []() -> std::shared_ptr<workspace::WebFetcher> { return engine::get_safe_network_client(); });

  // Terminal operations of a batch processor bound to no runner of its own
  // run in the shared terminal (the processor's layer does not know it).
  services.install(operations::kDefaultTerminalRunnerSlot,
                   std::make_shared<operations::SmartBatchProcessor::TerminalRunner>(terminal::run_in_shared_terminal));

  ComposedServices composed;
  composed.profile_sessions = std::make_shared<config::SavedProfileSessionStore>(app_dir);
  services.install(config::kProfileSessionStoreSlot, composed.profile_sessions);
  return composed;
}

}  // namespace zelo::app
