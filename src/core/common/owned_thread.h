#pragma once
// A worker thread with an owner. The owner stops it (through its stop event)
// and joins it when the owner goes away, so no thread outlives what it
// touches. The thread function receives the stop event and must return soon
// after it is set.
#include <functional>
#include <string>
#include <thread>

#include "core/common/stop_event.h"

namespace zelo::common {

class OwnedThread {
 public:
  using Body = std::function<void(const StopEvent& stop)>;

  OwnedThread() = default;
  OwnedThread(std::string name, Body body);
  ~OwnedThread();
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  OwnedThread(OwnedThread&& other) noexcept = delete;

  // Starts the thread (once); false when it already runs or ran.
  bool start(std::string name, Body body);
  // Sets the stop event without waiting.
  void request_stop();
  // Sets the stop event and joins. Safe to call more than once and from the
  // destructor; a call from the thread itself only requests the stop.
  void stop_and_join();

  bool running() const { return thread_.joinable(); }
  const std::string& name() const { return name_; }
  const StopEvent& stop_event() const { return stop_; }

 private:
  std::string name_;
  StopEvent stop_;
  std::thread thread_;
};

}  // namespace zelo::common
