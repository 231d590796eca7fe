/*
 * Keeps process-wide services in a fixed array of slots and stops them in reverse order of
 * creation. add_entry makes the slot for a key, and fill puts a service in it with a rising number
 * that shutdown uses to find the newest. The destructor runs shutdown before it deletes the slots,
 * because stopping still reads them. One registry can be installed for the process, and current()
 * throws until that has happened.
 */
#include "core/services/app_services.h"

#include <exception>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelo::services {

namespace {

std::atomic<AppServices*> g_installed{nullptr};

}  // namespace

AppServices::AppServices(AppServicesOptions options) : options_(std::move(options)) {}

AppServices::~AppServices() {
  shutdown();
  AppServices* self = this;
  // Clears the global pointer only if it still names this registry; another one installed since
  // stays in place.
  g_installed.compare_exchange_strong(self, nullptr);
  for (auto& slot : slots_) delete slot.load();
}

AppServices::Entry& AppServices::add_entry(const SlotKeyBase& key, StopAction stop) {
  const std::size_t index = key.index();
  if (index >= kMaxSlots) {
    spdlog::critical("[SYSTEM] The service slot of {} is one more than the registry holds", key.name());
    throw std::logic_error(std::string("too many process-wide service slots: ") + key.name());
  }
  std::lock_guard lock(entries_mutex_);
  // Read again under the lock, so two threads adding the same key share one entry.
  Entry* existing = slots_[index].load(std::memory_order_acquire);
  if (!existing) {
    existing = new Entry(key, stop);
    slots_[index].store(existing, std::memory_order_release);
  }
  return *existing;
}

void AppServices::fill(Entry& slot, std::shared_ptr<void> service) {
  // A null service leaves the slot empty and uses up no number.
  if (!service) return;
  slot.service = std::move(service);
  slot.created = ++sequence_;
}

void AppServices::unfilled(const SlotKeyBase& key) {
  spdlog::critical("[SYSTEM] No service was chosen for {}", key.name());
  throw std::logic_error(std::string("no service was chosen for ") + key.name());
}

void AppServices::shutdown() {
  // Newest first. The services stay alive until every stop has run, so a
  // thread still finishing its work while an older service stops never
  // finds a service it uses destroyed; a service built meanwhile is the
  // newest and is stopped next.
  std::vector<std::shared_ptr<void>> stopped;
  for (;;) {
    Entry* newest = nullptr;
    uint64_t newest_created = 0;
    for (auto& cell : slots_) {
      Entry* slot = cell.load(std::memory_order_acquire);
      if (!slot) continue;
      std::lock_guard lock(slot->mutex);
      if (slot->service && slot->created > newest_created) {
        newest = slot;
        newest_created = slot->created;
      }
    }
    if (!newest) break;
    std::shared_ptr<void> service;
    {
      std::lock_guard lock(newest->mutex);
      service = std::exchange(newest->service, nullptr);
    }
    // Another shutdown may have emptied the slot between the search and this lock.
    if (!service) continue;
    // A stop that throws a standard exception is logged, and the older services are still stopped.
    try {
      newest->stop(newest->key, service.get());
    } catch (const std::exception& e) {
      spdlog::warn("[SYSTEM] Stopping {} failed: {}", newest->key.name(), e.what());
    }
    stopped.push_back(std::move(service));
  }
  for (auto& service : stopped) service.reset();
}

AppServices* AppServices::installed() { return g_installed.load(); }

// Returns the previous registry, so a caller can put it back; ownership does not change hands.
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
