#pragma once
// One owned worker thread that runs only the newest job handed to it.
//
// submit() replaces a job still waiting and cancels the running one (sets
// the cancel event that job was given), so a burst of submits runs the last
// one and a slow job gives way to a newer one at once. stop() cancels both
// and joins the thread; later submits are dropped.
//
// submit() and stop() may be called from any thread but the worker's own
// (stop() from the worker only requests the stop).
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/common/owned_thread.h"
#include "core/common/stop_event.h"

namespace zelo::diagnostics {

class LatestJobWorker {
 public:
  // The job gets an event that is set once it should give up.
  using Job = std::function<void(const common::StopEvent& cancel)>;

  explicit LatestJobWorker(std::string name);
  ~LatestJobWorker();
  LatestJobWorker(const LatestJobWorker&) = delete;
  LatestJobWorker& operator=(const LatestJobWorker&) = delete;

  void submit(Job job);
  // Cancels the running job and drops a waiting one.
  void cancel();
  void stop();
  // True while a job runs or waits.
  bool busy() const;

 private:
  void run(const common::StopEvent& stop);

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> pending_;
  std::shared_ptr<common::StopEvent> running_cancel_;
  bool running_ = false;
  bool stopped_ = false;
  common::OwnedThread thread_;
};

}  // namespace zelo::diagnostics
