#pragma once
// The declaration of one process-wide service slot: its name for the log,
// the action that stops its service at shutdown (none: the service is only
// released), and the slot's place in every `AppServices`.
//
// The subsystem that owns a service declares its key beside the service's
// accessor, as a constant that lives as long as the process (constant
// initialised, so it can be used from any static initialiser); the registry
// itself names no subsystem. A key's place is handed out on its first use
// and is the same in every `AppServices` of the process.
//
// Threads: a key may be used from any thread.
#include <atomic>
#include <cstddef>

namespace zelo::services {

class SlotKeyBase {
 public:
  constexpr explicit SlotKeyBase(const char* name) : name_(name) {}
  SlotKeyBase(const SlotKeyBase&) = delete;
  SlotKeyBase& operator=(const SlotKeyBase&) = delete;

  const char* name() const { return name_; }

  // The slot's place in every registry of the process.
  std::size_t index() const {
    const std::size_t assigned = index_plus_one_.load(std::memory_order_acquire);
    return assigned != 0 ? assigned - 1 : assign_index();
  }

 protected:
  ~SlotKeyBase() = default;

 private:
  std::size_t assign_index() const;

  const char* name_;
  mutable std::atomic<std::size_t> index_plus_one_{0};  // 0 until first use
};

// A slot holding a `T` (a class or an interface; const for a service that
// is only read).
template <class T>
class SlotKey final : public SlotKeyBase {
 public:
  using Stop = void (*)(T&);
  constexpr explicit SlotKey(const char* name, Stop stop = nullptr) : SlotKeyBase(name), stop_(stop) {}

  Stop stop() const { return stop_; }

 private:
  Stop stop_;
};

}  // namespace zelo::services
