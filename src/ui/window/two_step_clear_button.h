#pragma once
// A destructive header button that takes two clicks: the first arms it
// ("Yes" on amber #a16207, hover #854d0e, 4 px more room at its right) for
// 2500 ms, a second click within that time disarms it and runs the action,
// and the timer disarms it otherwise ("🗑️" again). Each button keeps its own
// state. The width stays that of the wider of its two texts. UI thread only.
#include <QString>
#include <functional>
#include <optional>

#include "core/common/ui_scheduler.h"

class QPushButton;
class QSpacerItem;

namespace zelo::ui::window {

class TwoStepClearButton {
 public:
  static constexpr int kArmedMs = 2500;

  // `trailing` is the spacer after the button's slot in its header row
  // (0 px idle, 4 px armed); may be null.
  TwoStepClearButton(QPushButton* button, QSpacerItem* trailing, common::UiScheduler& timers,
                     std::function<void()> action);
  ~TwoStepClearButton();
  TwoStepClearButton(const TwoStepClearButton&) = delete;
  TwoStepClearButton& operator=(const TwoStepClearButton&) = delete;

  // The button's click: arms it, or (armed) resets it and runs the action.
  void click();
  // Back to idle; cancels the pending timer.
  void reset();
  bool armed() const { return armed_; }
  std::optional<common::UiScheduler::TimerId> pending_reset() const { return timer_; }

 private:
  void show_state();

  QPushButton* button_;
  QSpacerItem* trailing_;
  common::UiScheduler& timers_;
  std::function<void()> action_;
  bool armed_ = false;
  std::optional<common::UiScheduler::TimerId> timer_;
};

}  // namespace zelo::ui::window
