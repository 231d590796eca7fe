#pragma once
// The window's worker threads: every thread the window starts (the agent
// turn, snapshots, background file work, probes) is an OwnedThread held
// here, so none outlives the window.
//
// start() may be called from the UI thread or from a worker; threads whose
// body has returned are joined and dropped on the next start. stop_all()
// sets every stop event first, then joins each thread; afterwards start()
// refuses new threads. stop_all() runs on the UI thread (never on one of
// the workers it joins).
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/owned_thread.h"

namespace zelo::agent {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts `body` on a new owned thread; false after stop_all().
  bool start(const std::string& name, common::OwnedThread::Body body);
  // Sets every stop event, then joins every thread. Idempotent.
  void stop_all();
  // Threads started and not yet joined (finished ones included until the
  // next start or stop_all).
  size_t count() const;
  // Threads whose body has not returned yet (a turn, a follow-up waiting
  // for the turn lock, a snapshot on its way).
  size_t running() const;
  bool stopped() const;

 private:
  struct Worker {
    std::unique_ptr<common::OwnedThread> thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void reap_finished_locked(std::vector<Worker>& reaped);

  mutable std::mutex mutex_;
  std::vector<Worker> workers_;
  bool stopped_ = false;
};

}  // namespace zelo::agent
