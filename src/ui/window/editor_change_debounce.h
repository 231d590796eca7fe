#pragma once
// The colouring debounce of an editor change: the colouring pass runs 300 ms
// after the last key release, so a burst of typing costs one pass. (The
// diagnostics passes keep their own timers in the diagnostics controller.)
//
// UI thread only (the scheduler runs the action there).
#include <functional>
#include <optional>

#include "core/common/ui_scheduler.h"

namespace zelo::ui::window {

class EditorChangeDebounce {
 public:
  struct Actions {
    std::function<void()> highlight;
  };
  static constexpr int kHighlightDelayMs = 300;

  EditorChangeDebounce(common::UiScheduler& scheduler, Actions actions);
  ~EditorChangeDebounce();
  EditorChangeDebounce(const EditorChangeDebounce&) = delete;
  EditorChangeDebounce& operator=(const EditorChangeDebounce&) = delete;

  // One change of the editor: restarts the debounce.
  void on_change();
  // Cancels what is pending (the window's shutdown).
  void cancel_all();

  bool highlight_pending() const { return highlight_.has_value(); }

 private:
  using TimerId = common::UiScheduler::TimerId;
  void cancel(std::optional<TimerId>& slot);
  void arm(std::optional<TimerId>& slot, int delay_ms, const std::function<void()>& action);

  common::UiScheduler& scheduler_;
  Actions actions_;
  std::optional<TimerId> highlight_;
};

}  // namespace zelo::ui::window
