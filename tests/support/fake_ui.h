#pragma once
// Stand-ins for the UI thread in headless tests.
//
// RecordingUiPoster queues posted calls until the test runs them (in posting
// order), from the test's own thread. FakeScheduler is a UiScheduler driven
// by a FakeClock: calls run when the test advances time past their due time.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "core/common/ui_poster.h"
#include "core/common/ui_scheduler.h"
#include "support/fake_clock.h"
#include "support/hang_guard.h"

namespace zelo::test {

class RecordingUiPoster final : public common::UiPoster {
 public:
  void post(std::function<void()> fn) override;
  // Number of calls posted and not yet run.
  size_t pending() const;
  // Total number of calls posted so far.
  size_t posted_count() const;
  // Runs every pending call (also those posted while running); returns how many ran.
  size_t run_all();
  // Waits until a call is pending (posted by another thread) or the time-out
  // passes; true when one is.
  bool wait_for_post(std::chrono::milliseconds timeout = test::kHangGuard);
  // Runs posted calls as they arrive until `done` holds after a run, or the
  // time-out passes; answers `done`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = test::kHangGuard);

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> queue_;
  size_t posted_ = 0;
};

class FakeScheduler final : public common::UiScheduler {
 public:
  explicit FakeScheduler(FakeClock& clock) : clock_(clock) {}
  TimerId call_later(int delay_ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  // Advances the clock by d and runs every call that has come due, in due
  // order (ties in scheduling order); returns how many ran.
  size_t advance(std::chrono::milliseconds d);
  // One turn of the UI loop: runs the calls due now that were pending when
  // it was called, in due order; calls they schedule wait for the next
  // turn. Returns how many ran.
  size_t run_ready();
  size_t pending() const;
  // Waits until at least `count` calls are pending (scheduled by another
  // thread) or the time-out passes; true when they are.
  bool wait_for_pending(size_t count = 1, std::chrono::milliseconds timeout = test::kHangGuard);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point due;
    std::function<void()> fn;
  };
  FakeClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable scheduled_cv_;
  TimerId next_id_ = 1;
  std::map<TimerId, Entry> entries_;
};

// Installs a RecordingUiPoster as the process-wide poster for one scope.
class ScopedRecordingPoster {
 public:
  ScopedRecordingPoster();
  ~ScopedRecordingPoster();
  RecordingUiPoster& operator*() { return *poster_; }
  RecordingUiPoster* operator->() { return poster_.get(); }

 private:
  std::shared_ptr<RecordingUiPoster> poster_;
  std::shared_ptr<common::UiPoster> previous_;
};

}  // namespace zelo::test
