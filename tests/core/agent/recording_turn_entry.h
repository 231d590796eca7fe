#pragma once
// Where a follow-up body would start its turn: records the prompts instead.
// Bodies run on their own threads, so the record is locked and a test can
// wait for the n-th prompt.
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/agent/followup_controller.h"
#include "support/hang_guard.h"

namespace zelo::test {

class RecordingTurnEntry final : public turn::FollowupTurnEntry {
 public:
  void enter_followup_turn(const QString& prompt, const turn::FollowupTicket&, const common::StopEvent&) override {
    {
      std::lock_guard lock(mutex_);
      prompts_ << prompt;
    }
    changed_.notify_all();
  }
  QStringList prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }
  // Waits until at least `count` prompts arrived (false once the hang guard passes).
  bool wait_for(qsizetype count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::kHangGuard, [&] { return prompts_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  QStringList prompts_;
};

}  // namespace zelo::test
