#pragma once
// A worker thread with an owner. The owner stops it (through its stop event)
// and joins it when the owner goes away, so no thread outlives what it
// touches. The thread function receives the stop event and must return soon
// after it is set.
//
// A body may end its own owner (a callback on the worker that stops or
// destroys the object holding the thread): a thread cannot join itself, so
// then the stop is only requested, and destruction from the thread itself
// detaches it. The stop event and name live in a shared state that the
// thread keeps until it ends; the body must not touch anything else its owner
// frees after that point.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/common/stop_event.h"

namespace zelo::common {

class OwnedThread {
 public:
  using Body = std::function<void(const StopEvent& stop)>;
  // How the thread shares the cores. A Background thread lowers its own
  // scheduling priority (to nice 5; on Linux this thread's alone) before its
  // body runs: bulk work nobody watches frame by frame, such as reading a
  // stored chat, then gives way to the UI thread when cores are short
  // rather than holding one while the UI thread waits. Its priority is not
  // raised again (an unprivileged thread cannot).
  enum class Priority { Normal, Background };
  static constexpr int kBackgroundNice = 5;

  OwnedThread() = default;
  OwnedThread(std::string name, Body body);
  ~OwnedThread();
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  OwnedThread(OwnedThread&& other) noexcept = delete;

  // Starts the thread; false while an earlier start has not been joined.
  bool start(std::string name, Body body, Priority priority = Priority::Normal);
  // Sets the stop event without waiting.
  void request_stop();
  // Sets the stop event and joins. Safe to call more than once and from the
  // destructor; a call from the thread itself only requests the stop.
  void stop_and_join();

  // Started and not yet joined (the body may already have returned).
  bool running() const { return thread_.joinable(); }
  // True once the body has returned, or when nothing was started.
  bool finished() const { return !shared_ || shared_->finished.load(); }
  // True when called on this thread (also from its body before start()
  // has returned).
  bool is_current() const { return shared_ && shared_->id.load() == std::this_thread::get_id(); }
  const std::string& name() const;
  const StopEvent& stop_event() const;

 private:
  struct Shared {
    std::string name;
    StopEvent stop;
    std::atomic<bool> finished{false};
    std::atomic<std::thread::id> id;  // set by the thread itself first thing
  };

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace zelo::common
