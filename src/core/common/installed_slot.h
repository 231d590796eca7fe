#pragma once
// A process-wide service that is installed at start-up and read from any
// thread: the settings source, the adaptive-parameter source and the UI
// poster each keep theirs in one of these.
//
// Readers take a shared_ptr copy under a short lock, so an instance replaced
// while a reader still uses it lives until that reader lets go. The slot is
// constant-initialised: it can be declared at namespace scope and used by
// other static objects in any order.
#include <memory>
#include <mutex>
#include <utility>

namespace zelo::common {

template <class Service>
class InstalledSlot {
 public:
  constexpr InstalledSlot() = default;
  InstalledSlot(const InstalledSlot&) = delete;
  InstalledSlot& operator=(const InstalledSlot&) = delete;

  // Replaces the installed instance (null uninstalls). The old one is
  // released after the lock, so its destructor may read the slot.
  void install(std::shared_ptr<Service> service) {
    std::shared_ptr<Service> previous;
    {
      std::lock_guard lock(mutex_);
      previous = std::exchange(service_, std::move(service));
    }
  }

  // The installed instance, or null.
  std::shared_ptr<Service> get() const {
    std::lock_guard lock(mutex_);
    return service_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Service> service_;
};

}  // namespace zelo::common
