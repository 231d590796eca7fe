/*
 * Passes a stream's chunks through a batcher to the `show` callback and keeps one release timer
 * for text held back. add() and the timer call both show what is due under the lock, then call
 * arm() without it, which sets the next timer while text is still held. The state sits in a
 * shared_ptr that the timer call reaches through a weak_ptr, so a call that comes after the
 * display is gone does nothing.
 */
#include "core/agent/reply_display.h"

#include <mutex>
#include <optional>

namespace zelo::agent {

struct ReplyDisplay::Shared {
  Shared(std::chrono::milliseconds interval, const common::Clock& c, common::UiScheduler* s, Show sh,
         qsizetype max_batch, qsizetype shown_limit)
      : batcher(interval, max_batch, shown_limit), clock(c), scheduler(s), show(std::move(sh)) {}

  std::mutex mutex;
  ReplyBatcher batcher;
  // Under the lock: one batch, as transcript pieces.
  void show_batch(const QString& batch) {
    // `show` runs with the mutex held and std::mutex is not recursive, so a Show must not call
    // back into this display.
    for (const QString& piece : transcript_pieces(batch)) show(piece);
  }
  // Held by reference, and the scheduler by bare pointer: both must outlive the display.
  const common::Clock& clock;
  common::UiScheduler* scheduler;
  Show show;
  bool closed = false;
  // The release timer: armed at most once at a time; `arming` names the
  // current one, so that a call that comes late does nothing.
  bool armed = false;
  uint64_t arming = 0;
  std::optional<common::UiScheduler::TimerId> timer;

  // Arms the release timer when text is held and none is armed. Called
  // without the lock: a scheduler may run the call at once.
  static void arm(const std::shared_ptr<Shared>& self) {
    if (!self->scheduler) return;
    uint64_t seq = 0;
    int delay_ms = 0;
    {
      std::lock_guard lock(self->mutex);
      if (self->closed || self->armed) return;
      const auto due = self->batcher.due_in(self->clock.steady_now());
      if (!due) return;
      self->armed = true;
      seq = ++self->arming;
      delay_ms = static_cast<int>(due->count());
    }
    std::weak_ptr<Shared> weak = self;
    const auto id = self->scheduler->call_later(delay_ms, [weak, seq] {
      if (const auto shared = weak.lock()) on_timer(shared, seq);
    });
    std::lock_guard lock(self->mutex);
    // By now the call may have run, or close() may have come in between; the id is then stale and
    // is not kept. If call 1 ran at once and armed call 2, `arming` is 2 and the id of call 1 is
    // dropped.
    if (self->armed && self->arming == seq) self->timer = id;
  }

  // UI thread: the held text, once due.
  static void on_timer(const std::shared_ptr<Shared>& self, uint64_t seq) {
    {
      std::lock_guard lock(self->mutex);
      if (seq != self->arming || !self->armed) return;
      self->armed = false;
      self->timer.reset();
      if (self->closed) return;
      if (auto batch = self->batcher.release_due(self->clock.steady_now())) self->show_batch(*batch);
    }
    // One release hands out at most max_batch characters, so a larger backlog needs the timer
    // again until nothing is held.
    arm(self);
  }
};

ReplyDisplay::ReplyDisplay(std::chrono::milliseconds interval, const common::Clock& clock,
                           common::UiScheduler* scheduler, Show show, qsizetype max_batch, qsizetype shown_limit)
    : shared_(std::make_shared<Shared>(interval, clock, scheduler, std::move(show), max_batch, shown_limit)) {}

ReplyDisplay::~ReplyDisplay() { close(); }

void ReplyDisplay::add(const QString& chunk) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return;
    if (auto batch = shared_->batcher.add(chunk, shared_->clock.steady_now())) shared_->show_batch(*batch);
  }
  Shared::arm(shared_);
}

bool ReplyDisplay::flush() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->closed) return false;
  const QStringList pieces = shared_->batcher.flush();
  for (const QString& piece : pieces) shared_->show_batch(piece);
  return !pieces.isEmpty();
}

ReplyDisplay::Totals ReplyDisplay::close(bool stopped) {
  std::optional<common::UiScheduler::TimerId> timer;
  Totals totals;
  {
    std::lock_guard lock(shared_->mutex);
    ReplyBatcher& batcher = shared_->batcher;
    if (!shared_->closed) {
      if (stopped) {
        if (const auto last = batcher.flush_one_and_drop_rest()) shared_->show_batch(*last);
      } else {
        for (const QString& piece : batcher.flush()) shared_->show_batch(piece);
      }
      shared_->closed = true;
      shared_->armed = false;
      timer.swap(shared_->timer);
    }
    totals = {batcher.shown(), batcher.withheld()};
  }
  // Cancelled after the lock is released, as call_later is called without it, so a scheduler that
  // waits for a running timer call cannot block on the mutex.
  if (timer && shared_->scheduler) shared_->scheduler->cancel(*timer);
  return totals;
}

}  // namespace zelo::agent
