#pragma once
// Destroys what it is given on a thread of its own, at background priority.
//
// Destroying a large structure, such as a whole chat of tens of thousands
// of entries whose strings lie all over the heap, touches every block of
// it: on the UI thread that is one slice growing with the structure. Handed
// to drop(), it is destroyed on this object's thread while the caller goes
// on. Items are destroyed in the order given. The thread starts with the
// first item; what is still queued when the owner goes away is destroyed
// before the destructor returns, so nothing outlives its owner and nothing
// leaks. When no thread can be started, drop() destroys the item itself.
//
// drop() may be called from any thread; an item must not need the caller's
// thread to be destroyed (no QObject with a thread affinity).
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/common/owned_thread.h"

namespace zelo::common {

class BackgroundFree {
 public:
  explicit BackgroundFree(std::string thread_name);
  ~BackgroundFree();
  BackgroundFree(const BackgroundFree&) = delete;
  BackgroundFree& operator=(const BackgroundFree&) = delete;

  template <class Garbage>
  void drop(Garbage garbage) {
    drop_erased(std::make_shared<Garbage>(std::move(garbage)));
  }
  void drop_erased(std::shared_ptr<void> garbage);

 private:
  // Starts the thread unless it runs; false when it cannot. Under the lock.
  bool thread_started();
  void run();

  const std::string thread_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<void>> queue_;
  bool closing_ = false;
  OwnedThread thread_;
};

}  // namespace zelo::common
