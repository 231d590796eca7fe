#include "core/common/background_free.h"

#include <spdlog/spdlog.h>

#include <system_error>

namespace zelo::common {

BackgroundFree::BackgroundFree(std::string thread_name) : thread_name_(std::move(thread_name)) {}

BackgroundFree::~BackgroundFree() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  // The thread empties the queue before it ends; without a thread nothing
  // was queued.
  thread_.stop_and_join();
}

void BackgroundFree::drop_erased(std::shared_ptr<void> garbage) {
  if (!garbage) return;
  {
    std::lock_guard lock(mutex_);
    if (!closing_ && thread_started()) queue_.push_back(std::move(garbage));
  }
  wake_.notify_one();
  // Not queued (no thread, or the owner is going away): freed here, out of the lock.
  garbage.reset();
}

bool BackgroundFree::thread_started() {
  if (thread_.running()) return true;
  try {
    if (thread_.start(thread_name_, [this](const StopEvent&) { run(); }, OwnedThread::Priority::Background))
      return true;
  } catch (const std::system_error& e) {
    spdlog::warn("thread {} could not start ({}); freeing on the caller's thread", thread_name_, e.what());
  }
  return false;
}

void BackgroundFree::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::shared_ptr<void> next = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    next.reset();
    lock.lock();
  }
}

}  // namespace zelo::common
