/*
 * Keeps a list of threads, each paired with a flag that goes up when its body exits. Starting a
 * thread also sweeps out entries whose flag is up, and stopping swaps the whole list out. Both
 * paths join only after releasing the mutex, so a worker that calls start() or count() meanwhile
 * cannot deadlock with the thread joining it.
 */
#include "core/agent/worker_threads.h"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace zelo::agent {

WorkerThreads::~WorkerThreads() { stop_all(); }

// The caller holds mutex_, so finished workers are handed back for joining later instead of being
// joined here.
void WorkerThreads::reap_finished_locked(std::vector<Worker>& reaped) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished->load()) {
      reaped.push_back(std::move(*it));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool WorkerThreads::start(const std::string& name, common::OwnedThread::Body body) {
  std::vector<Worker> reaped;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      spdlog::debug("Worker '{}' not started: the window is shutting down", name);
      return false;
    }
    reap_finished_locked(reaped);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto thread = std::make_unique<common::OwnedThread>();
    // The lambda holds its own reference to the flag, so the final store stays valid whatever
    // happens to the Worker entry.
    thread->start(name, [body = std::move(body), finished](const common::StopEvent& stop) {
      // OwnedThread logs what the body throws; the flag is set either way.
      struct MarkFinished {
        std::atomic<bool>& flag;
        ~MarkFinished() { flag.store(true); }
      } mark{*finished};
      body(stop);
    });
    workers_.push_back(Worker{std::move(thread), std::move(finished)});
  }
  // Finished threads are joined outside the lock (their bodies have returned,
  // so this does not wait for work).
  for (auto& w : reaped) w.thread->stop_and_join();
  return true;
}

void WorkerThreads::stop_all() {
  std::vector<Worker> all;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    all.swap(workers_);
  }
  // Signalling everyone before the first join lets the threads wind down side by side instead of
  // one after another.
  for (auto& w : all) w.thread->request_stop();
  for (auto& w : all) w.thread->stop_and_join();
}

size_t WorkerThreads::count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

size_t WorkerThreads::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.finished->load(); }));
}

bool WorkerThreads::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace zelo::agent
