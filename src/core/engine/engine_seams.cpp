/*
 * Connects the engine to its shared limiter and screener through typed slots in the application
 * services, so accessors and installers work on the same instance.
 */
#include "core/engine/engine_seams.h"

#include <stdexcept>

#include "core/engine/context_window_manager.h"
#include "core/services/app_services.h"

namespace zelo::engine {

constinit const services::SlotKey<ChatRateLimiter> kChatRateLimiterSlot{"the engine's rate limiter"};

std::shared_ptr<ChatRateLimiter> _get_rate_limiter() { return services::current().get(kChatRateLimiterSlot); }

constinit const services::SlotKey<InputScreener> kInputScreenerSlot{"the engine's input screener"};

std::shared_ptr<InputScreener> _get_input_sanitizer() { return services::current().get(kInputScreenerSlot); }

// The default for routers without hosted providers: it throws rather than return an empty list,
// which would read as a provider offering no models.
QStringList ProviderRouter::list_models(const QString& provider, const common::StopEvent*) {
  throw std::runtime_error("No hosted provider named " + provider.toStdString());
}

// Passes no size, so the setting decides whether the shared manager is rebuilt.
std::shared_ptr<const ContextWindowManager> _get_context_manager() { return get_context_manager(); }
void install_rate_limiter(std::shared_ptr<ChatRateLimiter> limiter) {
  services::current().install(kChatRateLimiterSlot, std::move(limiter));
}
void install_input_sanitizer(std::shared_ptr<InputScreener> screener) {
  services::current().install(kInputScreenerSlot, std::move(screener));
}

}  // namespace zelo::engine
