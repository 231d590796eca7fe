/*
 * Runs UI work on the thread of the test, from a queue of posted calls and from timers kept
 * against a fake clock. Both take a call out of their container under the mutex and run it once
 * the lock is released, so a call may itself post, schedule or cancel without deadlock. Condition
 * variables wake a test that waits for another thread to post or schedule.
 */
#include "support/fake_ui.h"

#include <algorithm>
#include <vector>

namespace zelo::test {

void RecordingUiPoster::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    ++posted_;
  }
  posted_cv_.notify_all();
}

bool RecordingUiPoster::wait_for_post(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return posted_cv_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
}

bool RecordingUiPoster::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Running comes before the check, so `done` is tested at least once even with a zero time-out.
    run_all();
    if (done()) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // The result is not needed: after a time-out the loop runs the queue and tests `done` once
    // more before it gives up.
    wait_for_post(std::chrono::duration_cast<std::chrono::milliseconds>(left));
  }
}

size_t RecordingUiPoster::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

size_t RecordingUiPoster::posted_count() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

size_t RecordingUiPoster::run_all() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    ++ran;
  }
}

common::UiScheduler::TimerId FakeScheduler::call_later(int delay_ms, std::function<void()> fn) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    // A negative delay counts as 0, which makes the call due at the current fake time.
    entries_[id] = Entry{clock_.steady_now() + std::chrono::milliseconds(std::max(0, delay_ms)), std::move(fn)};
  }
  scheduled_cv_.notify_all();
  return id;
}

bool FakeScheduler::wait_for_pending(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return scheduled_cv_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
}

void FakeScheduler::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

size_t FakeScheduler::advance(std::chrono::milliseconds d) {
  // The target is fixed before anything runs, so calls scheduled meanwhile also run if they fall
  // due by then. With advance(100), a call at 30 that schedules another 50 later sees the clock at
  // 30, the second sees 80, and the clock ends at 100.
  const auto target = clock_.steady_now() + d;
  size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      auto best = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // The strict comparison keeps the lower id on a tie, as the map is walked in id order.
        if (it->second.due <= target && (best == entries_.end() || it->second.due < best->second.due)) best = it;
      }
      if (best == entries_.end()) break;
      const auto now = clock_.steady_now();
      if (best->second.due > now) clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(best->second.due - now));
      fn = std::move(best->second.fn);
      entries_.erase(best);
    }
    fn();
    ++ran;
  }
  const auto now = clock_.steady_now();
  // A call may have moved the clock beyond the target itself; it is never moved back.
  if (target > now) clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(target - now));
  return ran;
}

size_t FakeScheduler::run_ready() {
  std::vector<TimerId> ready;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_.steady_now();
    std::vector<std::pair<std::chrono::steady_clock::time_point, TimerId>> due;
    for (const auto& [id, entry] : entries_)
      if (entry.due <= now) due.emplace_back(entry.due, id);
    // Pairs sort by due time, then by id.
    std::sort(due.begin(), due.end());
    for (const auto& [at, id] : due) ready.push_back(id);
  }
  size_t ran = 0;
  for (TimerId id : ready) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(id);
      if (it == entries_.end()) continue;  // cancelled by an earlier call
      fn = std::move(it->second.fn);
      entries_.erase(it);
    }
    fn();
    ++ran;
  }
  return ran;
}

size_t FakeScheduler::pending() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ScopedRecordingPoster::ScopedRecordingPoster()
    : poster_(std::make_shared<RecordingUiPoster>()), previous_(common::installed_ui_poster()) {
  common::install_ui_poster(poster_);
}

ScopedRecordingPoster::~ScopedRecordingPoster() { common::install_ui_poster(previous_); }

}  // namespace zelo::test
