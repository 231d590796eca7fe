#pragma once
// The owner of the process-wide services: a registry of slots that names no
// subsystem.
//
// Each subsystem declares the slots of its services (a `SlotKey` beside the
// service's `get_...` accessor, with the action that stops the service) and
// its accessor reaches its own slot in the installed services:
// `get(key, factory)` builds the service on first use, under the slot's own
// lock, so concurrent first uses build one instance and "the first call's
// arguments win" where an accessor takes arguments; a factory that throws
// leaves the slot empty and the next call tries again. `peek` never builds,
// `install` puts a service in (null empties the slot, so the next use
// builds), `take` hands the service out and empties the slot.
//
// A slot whose concrete class is a choice (a store, a transport, a seam of
// the engine) has no factory in its subsystem: the application's
// composition root, or a test, `provide`s one (used on first use like any
// other) or installs the service, and the accessor asks `get(key)`. Asking a
// slot that nobody filled is a programming error: it logs and throws
// std::logic_error.
//
// `shutdown()` stops and releases the services in the reverse order of
// their creation, the newest first: a service whose factory asked for its
// dependencies is newer than they are, so it is stopped before them. Each
// slot's stop action runs (threads joined, child processes ended) while
// every service still exists; then the services are released in the same
// order. The entry point calls it before the log stops.
//
// Tests build their own `AppServices` (a temporary application folder, an
// in-memory key store, and what a test puts in instead) and install it with
// `AppServicesScope`, instead of clearing globals. With none installed an
// accessor is a programming error: it logs and throws std::logic_error
// (readers with a fallback, such as the adaptive access, take the fallback).
//
// Threads: `current()` and the slots may be used from any thread; `install`
// of the services, `provide`, `shutdown` and destruction belong to the
// thread that built the services, once no other thread uses them.
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "core/services/slot_key.h"

namespace zelo::services {

struct AppServicesOptions {
  // Folder of editor_settings.json; empty: the application folder.
  QString app_dir;
  // Console notices of the settings manager; empty: the default sink.
  std::function<void(const QString&)> notice;
};

class AppServices {
 public:
  // How many slot keys a process may declare.
  static constexpr std::size_t kMaxSlots = 128;

  explicit AppServices(AppServicesOptions options = {});
  ~AppServices();  // shutdown(), and uninstalls itself if installed
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  const AppServicesOptions& options() const { return options_; }

  // The slot's service, built by `make` (returning a pointer convertible to
  // std::shared_ptr<T>) when the slot is empty; a null from `make` leaves it
  // empty.
  template <class T, class Factory>
  std::shared_ptr<T> get(const SlotKey<T>& key, Factory&& make) {
    Entry& slot = entry<T>(key);
    std::lock_guard lock(slot.mutex);
    if (!slot.service) fill(slot, erase(std::shared_ptr<T>(std::forward<Factory>(make)())));
    return std::static_pointer_cast<T>(slot.service);
  }

  // The slot's service, built by the provided factory when the slot is
  // empty; throws std::logic_error when nothing was provided or installed.
  template <class T>
  std::shared_ptr<T> get(const SlotKey<T>& key) {
    Entry& slot = entry<T>(key);
    std::lock_guard lock(slot.mutex);
    if (!slot.service) {
      if (!slot.provider) unfilled(key);
      fill(slot, slot.provider());
    }
    return std::static_pointer_cast<T>(slot.service);
  }

  // The service if it was built, else null; never builds it.
  template <class T>
  std::shared_ptr<T> peek(const SlotKey<T>& key) {
    Entry& slot = entry<T>(key);
    std::lock_guard lock(slot.mutex);
    return std::static_pointer_cast<T>(slot.service);
  }

  // Puts `service` in the slot, as the newest service (null empties it).
  template <class T>
  void install(const SlotKey<T>& key, std::type_identity_t<std::shared_ptr<T>> service) {
    Entry& slot = entry<T>(key);
    // The replaced service is released after the slot's lock, so that its
    // destructor may use the slot's accessor.
    decltype(slot.service) replaced;
    std::lock_guard lock(slot.mutex);
    replaced = std::exchange(slot.service, nullptr);
    fill(slot, erase(std::move(service)));
  }

  // Hands the service out and leaves the slot empty.
  template <class T>
  std::shared_ptr<T> take(const SlotKey<T>& key) {
    Entry& slot = entry<T>(key);
    std::lock_guard lock(slot.mutex);
    return std::static_pointer_cast<T>(std::exchange(slot.service, nullptr));
  }

  // How the slot's service is built when `get(key)` finds it empty: `make`
  // returns a pointer convertible to std::shared_ptr<T>. Kept across
  // `shutdown()`, so a later use builds a fresh service the same way.
  template <class T, class Factory>
  void provide(const SlotKey<T>& key, Factory make) {
    Entry& slot = entry<T>(key);
    std::lock_guard lock(slot.mutex);
    slot.provider = [make = std::move(make)]() { return erase(std::shared_ptr<T>(make())); };
  }

  // Stops and releases every service built so far, newest first; threads
  // are joined and child processes ended. Each service is stopped once: a
  // second call finds the slots empty. An accessor used afterwards builds a
  // fresh service, which the destructor releases.
  void shutdown();

  // The installed services; logs and throws std::logic_error when none is
  // installed.
  static AppServices& current();
  // The installed services or null.
  static AppServices* installed();
  // Makes `services` the process's current services (null uninstalls);
  // returns the previous ones.
  static AppServices* install(AppServices* services);

 private:
  using StopAction = void (*)(const SlotKeyBase& key, void* service);

  struct Entry {
    Entry(const SlotKeyBase& k, StopAction s) : key(k), stop(s) {}
    const SlotKeyBase& key;
    const StopAction stop;
    std::mutex mutex;  // the slot's own lock; guards the fields below
    std::shared_ptr<void> service;
    uint64_t created = 0;  // when `service` was put in, in this registry's sequence
    std::function<std::shared_ptr<void>()> provider;
  };

  template <class T>
  static std::shared_ptr<void> erase(std::shared_ptr<T> service) {
    return std::const_pointer_cast<std::remove_const_t<T>>(std::move(service));
  }

  template <class T>
  static void stop_service(const SlotKeyBase& key, void* service) {
    if (const auto stop = static_cast<const SlotKey<T>&>(key).stop()) stop(*static_cast<T*>(service));
  }

  template <class T>
  Entry& entry(const SlotKey<T>& key) {
    const std::size_t index = key.index();
    if (index < kMaxSlots) {
      if (Entry* existing = slots_[index].load(std::memory_order_acquire)) return *existing;
    }
    return add_entry(key, &stop_service<T>);
  }

  Entry& add_entry(const SlotKeyBase& key, StopAction stop);
  // Puts a built service in an empty slot (the slot's lock held).
  void fill(Entry& slot, std::shared_ptr<void> service);
  [[noreturn]] static void unfilled(const SlotKeyBase& key);

  AppServicesOptions options_;
  std::mutex entries_mutex_;  // serialises adding entries
  std::array<std::atomic<Entry*>, kMaxSlots> slots_{};
  std::atomic<uint64_t> sequence_{0};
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
