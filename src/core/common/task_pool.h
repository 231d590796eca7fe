#pragma once
// A fixed set of worker threads that run submitted tasks in submission
// order, several at once.
//
// The workers are `OwnedThread`s started on the first submit, so a pool that
// is never used costs no thread. `stop()` (also run by the destructor) lets
// the running tasks finish, drops the tasks still queued, and joins every
// worker; a submit after it is refused. A task's exception stops at the
// worker and is logged.
//
// Threads: submit from any thread; stop and destroy from any thread but the
// pool's own workers (a task must not end the pool that runs it).
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/owned_thread.h"

namespace zelo::common {

class TaskPool {
 public:
  using Task = std::function<void()>;

  TaskPool(std::string name, int workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the task; false (and the task dropped) once the pool is stopped.
  bool submit(Task task);
  void stop();

  // Workers started so far (0 before the first submit).
  int started_workers() const;

 private:
  void run(const StopEvent& stop);

  const std::string name_;
  const int worker_count_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<OwnedThread>> workers_;
};

}  // namespace zelo::common
