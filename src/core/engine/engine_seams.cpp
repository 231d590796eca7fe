#include "core/engine/engine_seams.h"

#include <stdexcept>

#include "core/config/settings_access.h"
#include "core/engine/context_window_manager.h"
#include "core/engine/input_sanitizer.h"
#include "core/engine/rate_limiter.h"
#include "core/services/app_services.h"

namespace zelo::engine {

std::shared_ptr<ChatRateLimiter> _get_rate_limiter() {
  return services::current().engine_rate_limiter.get([]() -> std::shared_ptr<ChatRateLimiter> {
    return get_rate_limiter(config::get_setting_int("ai_rate_limit_calls", 100),
                            config::get_setting_int("ai_rate_limit_window", 60));
  });
}

std::shared_ptr<InputScreener> _get_input_sanitizer() {
  return services::current().engine_input_screener.get(
      []() -> std::shared_ptr<InputScreener> { return get_input_sanitizer(); });
}

QStringList ProviderRouter::list_models(const QString& provider, const common::StopEvent*) {
  throw std::runtime_error("No hosted provider named " + provider.toStdString());
}

std::shared_ptr<const ContextWindowManager> _get_context_manager() { return get_context_manager(); }
void install_rate_limiter(std::shared_ptr<ChatRateLimiter> limiter) {
  services::current().engine_rate_limiter.install(std::move(limiter));
}
void install_input_sanitizer(std::shared_ptr<InputScreener> screener) {
  services::current().engine_input_screener.install(std::move(screener));
}

}  // namespace zelo::engine
