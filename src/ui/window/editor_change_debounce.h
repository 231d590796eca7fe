#pragma once
// The three debounces of an editor change: the colouring pass 300 ms, the
// buffer diagnostics 600 ms and the Python tool analysis 1200 ms after the
// last key release, so a burst of typing costs one pass of each. The
// analysis is armed only while the setting `python_analysis_on_type` is on;
// a change with it off also cancels a pending one.
//
// UI thread only (the scheduler runs the actions there).
#include <functional>
#include <optional>

#include "core/common/ui_scheduler.h"

namespace zelo::ui::window {

class EditorChangeDebounce {
 public:
  struct Actions {
    std::function<void()> highlight;
    std::function<void()> diagnostics;
    std::function<void()> python_analysis;
  };
  static constexpr int kHighlightDelayMs = 300;
  static constexpr int kDiagnosticsDelayMs = 600;
  static constexpr int kPythonAnalysisDelayMs = 1200;

  EditorChangeDebounce(common::UiScheduler& scheduler, Actions actions);
  ~EditorChangeDebounce();
  EditorChangeDebounce(const EditorChangeDebounce&) = delete;
  EditorChangeDebounce& operator=(const EditorChangeDebounce&) = delete;

  // One change of the editor: restarts the debounces.
  void on_change(bool python_analysis_on_type);
  // Cancels whatever is pending (the window's shutdown).
  void cancel_all();
  // Cancels the pending diagnostics and Python analysis (Clear All Data).
  void cancel_checks();

  bool highlight_pending() const { return highlight_.has_value(); }
  bool diagnostics_pending() const { return diagnostics_.has_value(); }
  bool python_analysis_pending() const { return python_analysis_.has_value(); }

 private:
  using TimerId = common::UiScheduler::TimerId;
  void cancel(std::optional<TimerId>& slot);
  void arm(std::optional<TimerId>& slot, int delay_ms, const std::function<void()>& action);

  common::UiScheduler& scheduler_;
  Actions actions_;
  std::optional<TimerId> highlight_;
  std::optional<TimerId> diagnostics_;
  std::optional<TimerId> python_analysis_;
};

}  // namespace zelo::ui::window
