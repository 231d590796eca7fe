/*
 * Runs jobs one at a time on a thread that the first submit starts. One slot holds the waiting job
 * and one event cancels the running job; both are guarded by the mutex, which is released while a
 * job runs.
 */
#include "core/diagnostics/latest_job_worker.h"

#include <spdlog/spdlog.h>

#include "core/common/guarded_call.h"

namespace zelo::diagnostics {

LatestJobWorker::LatestJobWorker(std::string name) : name_(std::move(name)) {}

LatestJobWorker::~LatestJobWorker() { stop(); }

void LatestJobWorker::submit(Job job) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  pending_ = std::move(job);
  if (running_cancel_) running_cancel_->set();
  if (!thread_.running()) thread_.start(name_, [this](const common::StopEvent& stop) { run(stop); });
  wake_.notify_one();
}

void LatestJobWorker::cancel() {
  std::lock_guard lock(mutex_);
  pending_.reset();
  if (running_cancel_) running_cancel_->set();
}

void LatestJobWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    pending_.reset();
    if (running_cancel_) running_cancel_->set();
    thread_.request_stop();
    wake_.notify_all();
  }
  // Joined outside the lock: the loop needs the mutex to see the stop and return, so joining while
  // holding it would deadlock.
  thread_.stop_and_join();
}

bool LatestJobWorker::busy() const {
  std::lock_guard lock(mutex_);
  return running_ || pending_.has_value();
}

void LatestJobWorker::run(const common::StopEvent& stop) {
  for (;;) {
    Job job;
    std::shared_ptr<common::StopEvent> cancel;
    {
      std::unique_lock lock(mutex_);
      // Cleared under the same lock that takes the next job, so busy() never reads false between
      // two queued jobs.
      running_ = false;
      running_cancel_.reset();
      wake_.wait(lock, [&] { return stopped_ || stop.is_set() || pending_.has_value(); });
      if (stopped_ || stop.is_set()) return;
      job = std::move(*pending_);
      pending_.reset();
      // A fresh event per job keeps an earlier cancellation from reaching this one.
      cancel = std::make_shared<common::StopEvent>();
      running_cancel_ = cancel;
      running_ = true;
    }
    if (const auto error = common::call_guarded([&] { job(*cancel); }))
      spdlog::error("[{}] job failed: {}", name_, *error);
  }
}

}  // namespace zelo::diagnostics
