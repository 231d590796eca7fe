#pragma once
// One lazily created process-wide service, owned by `AppServices`.
//
// The first `get` builds the service with the caller's factory (so "the
// first call's arguments win" where an accessor takes arguments); later
// calls return the same object. Creation runs under the slot's own lock, so
// concurrent first uses build one instance; a factory that throws leaves the
// slot empty and the next call tries again. `take` hands the service out for
// shutdown and leaves the slot empty.
#include <memory>
#include <mutex>
#include <utility>

namespace zelo::services {

template <class T>
class ServiceSlot {
 public:
  ServiceSlot() = default;
  ServiceSlot(const ServiceSlot&) = delete;
  ServiceSlot& operator=(const ServiceSlot&) = delete;

  template <class Factory>
  std::shared_ptr<T> get(Factory&& make) {
    std::lock_guard lock(mutex_);
    if (!service_) service_ = std::shared_ptr<T>(make());
    return service_;
  }

  // The service if it was built, else null; never builds it.
  std::shared_ptr<T> peek() const {
    std::lock_guard lock(mutex_);
    return service_;
  }

  // Puts `service` in the slot (null empties it, so the next `get` builds).
  void install(std::shared_ptr<T> service) {
    std::lock_guard lock(mutex_);
    service_ = std::move(service);
  }

  std::shared_ptr<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(service_, nullptr);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> service_;
};

}  // namespace zelo::services
