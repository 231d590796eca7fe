/*
 * Runs queued tasks on worker threads that loop in run() over one queue, with all changing state
 * guarded by mutex_. submit() adds a task and wakes one worker; stop() sets stopping_, takes queue
 * and threads away, then joins.
 */
#include "core/common/task_pool.h"

#include <spdlog/spdlog.h>

#include "core/common/guarded_call.h"

namespace zelo::common {

TaskPool::TaskPool(std::string name, int workers) : name_(std::move(name)), worker_count_(workers) {}

TaskPool::~TaskPool() { stop(); }

bool TaskPool::submit(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    // Fills the pool on the first submit; a pool "io" of two gets "io-0" and "io-1".
    while (std::ssize(workers_) < worker_count_) {
      const std::string worker_name = name_ + "-" + std::to_string(workers_.size());
      workers_.push_back(
          std::make_unique<OwnedThread>(worker_name, [this](const StopEvent& stop) { run(stop); }));
    }
  }
  wake_.notify_one();
  return true;
}

void TaskPool::stop() {
  std::deque<Task> dropped;
  std::vector<std::unique_ptr<OwnedThread>> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    // Joining needs mutex_ free, since a waiting worker must take it again to see stopping_.
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (auto& worker : workers) worker->stop_and_join();
  // The dropped tasks are destroyed here, outside the lock.
}

int TaskPool::started_workers() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(workers_.size());
}

void TaskPool::run(const StopEvent&) {
  while (true) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    if (const auto error = call_guarded(task)) spdlog::error("task of {} failed: {}", name_, *error);
  }
}

}  // namespace zelo::common
