#include "core/engine/engine_seams.h"

#include <functional>
#include <mutex>

#include "core/config/settings_access.h"
#include "core/engine/context_window_manager.h"
#include "core/engine/input_sanitizer.h"
#include "core/engine/rate_limiter.h"

namespace zelo::engine {

namespace {

// One slot per service: a lock and the instance, created on first use.
template <typename Interface>
class ServiceSlot {
 public:
  using Factory = std::function<std::shared_ptr<Interface>()>;
  explicit ServiceSlot(Factory factory) : factory_(std::move(factory)) {}

  std::shared_ptr<Interface> get() {
    std::lock_guard lock(mutex_);
    if (!instance_) instance_ = factory_();
    return instance_;
  }
  void install(std::shared_ptr<Interface> instance) {
    std::lock_guard lock(mutex_);
    instance_ = std::move(instance);
  }

 private:
  const Factory factory_;
  std::mutex mutex_;
  std::shared_ptr<Interface> instance_;
};

ServiceSlot<ChatRateLimiter>& rate_limiter_slot() {
  static ServiceSlot<ChatRateLimiter> slot([]() -> std::shared_ptr<ChatRateLimiter> {
    return get_rate_limiter(config::get_setting_int("ai_rate_limit_calls", 100),
                            config::get_setting_int("ai_rate_limit_window", 60));
  });
  return slot;
}

ServiceSlot<InputScreener>& screener_slot() {
  static ServiceSlot<InputScreener> slot([]() -> std::shared_ptr<InputScreener> { return get_input_sanitizer(); });
  return slot;
}

}  // namespace

std::shared_ptr<ChatRateLimiter> _get_rate_limiter() { return rate_limiter_slot().get(); }
std::shared_ptr<InputScreener> _get_input_sanitizer() { return screener_slot().get(); }
std::shared_ptr<const ContextWindowManager> _get_context_manager() { return get_context_manager(); }
void install_rate_limiter(std::shared_ptr<ChatRateLimiter> limiter) { rate_limiter_slot().install(std::move(limiter)); }
void install_input_sanitizer(std::shared_ptr<InputScreener> screener) { screener_slot().install(std::move(screener)); }

}  // namespace zelo::engine
