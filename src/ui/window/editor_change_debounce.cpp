#include "ui/window/editor_change_debounce.h"

#include "ui/window/window_helpers.h"

namespace zelo::ui::window {

EditorChangeDebounce::EditorChangeDebounce(common::UiScheduler& scheduler, Actions actions)
    : scheduler_(scheduler), actions_(std::move(actions)) {}

EditorChangeDebounce::~EditorChangeDebounce() { cancel_all(); }

void EditorChangeDebounce::on_change(bool python_analysis_on_type) {
  arm(highlight_, kHighlightDelayMs, actions_.highlight);
  arm(diagnostics_, kDiagnosticsDelayMs, actions_.diagnostics);
  if (python_analysis_on_type) arm(python_analysis_, kPythonAnalysisDelayMs, actions_.python_analysis);
  else cancel(python_analysis_);
}

void EditorChangeDebounce::cancel_checks() {
  cancel(diagnostics_);
  cancel(python_analysis_);
}

void EditorChangeDebounce::cancel_all() {
  cancel(highlight_);
  cancel(diagnostics_);
  cancel(python_analysis_);
}

void EditorChangeDebounce::cancel(std::optional<TimerId>& slot) {
  if (!slot) return;
  guarded("timer cancel", [&] { scheduler_.cancel(*slot); });
  slot.reset();
}

void EditorChangeDebounce::arm(std::optional<TimerId>& slot, int delay_ms, const std::function<void()>& action) {
  cancel(slot);
  const TimerId id = scheduler_.call_later(delay_ms, [&slot, action] {
    slot.reset();
    if (action) guarded("editor change pass", action);
  });
  if (id != 0) slot = id;
}

}  // namespace zelo::ui::window
