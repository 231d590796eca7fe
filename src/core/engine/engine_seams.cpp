#include "core/engine/engine_seams.h"

#include <mutex>
#include <stdexcept>

namespace zelo::engine {

namespace {

// One slot per service: a lock and the instance, created on first use.
template <typename Interface, typename Null>
class ServiceSlot {
 public:
  std::shared_ptr<Interface> get() {
    std::lock_guard lock(mutex_);
    if (!instance_) instance_ = std::make_shared<Null>();
    return instance_;
  }
  void install(std::shared_ptr<Interface> instance) {
    std::lock_guard lock(mutex_);
    instance_ = std::move(instance);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Interface> instance_;
};

ServiceSlot<ChatRateLimiter, AllowAllRateLimiter>& rate_limiter_slot() {
  static ServiceSlot<ChatRateLimiter, AllowAllRateLimiter> slot;
  return slot;
}
ServiceSlot<InputScreener, SilentInputScreener>& screener_slot() {
  static ServiceSlot<InputScreener, SilentInputScreener> slot;
  return slot;
}
ServiceSlot<EngineContextManager, NullContextManager>& context_slot() {
  static ServiceSlot<EngineContextManager, NullContextManager> slot;
  return slot;
}

}  // namespace

QStringList ProviderRouter::list_models(const QString& provider) {
  throw std::runtime_error("No hosted provider named " + provider.toStdString());
}

std::shared_ptr<ChatRateLimiter> _get_rate_limiter() { return rate_limiter_slot().get(); }
std::shared_ptr<InputScreener> _get_input_sanitizer() { return screener_slot().get(); }
std::shared_ptr<EngineContextManager> _get_context_manager() { return context_slot().get(); }
void install_rate_limiter(std::shared_ptr<ChatRateLimiter> limiter) { rate_limiter_slot().install(std::move(limiter)); }
void install_input_sanitizer(std::shared_ptr<InputScreener> screener) { screener_slot().install(std::move(screener)); }
void install_context_manager(std::shared_ptr<EngineContextManager> manager) {
  context_slot().install(std::move(manager));
}

}  // namespace zelo::engine
