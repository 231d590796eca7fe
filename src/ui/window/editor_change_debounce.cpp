/*
 * Holds a pending timer's id in an optional slot: arming cancels the old timer, firing empties the
 * slot before the action runs, and destruction cancels what is left.
 */
#include "ui/window/editor_change_debounce.h"

#include "ui/window/window_helpers.h"

namespace zelo::ui::window {

EditorChangeDebounce::EditorChangeDebounce(common::UiScheduler& scheduler, Actions actions)
    : scheduler_(scheduler), actions_(std::move(actions)) {}

EditorChangeDebounce::~EditorChangeDebounce() { cancel_all(); }

void EditorChangeDebounce::on_change() { arm(highlight_, kHighlightDelayMs, actions_.highlight); }

void EditorChangeDebounce::cancel_all() { cancel(highlight_); }

void EditorChangeDebounce::cancel(std::optional<TimerId>& slot) {
  if (!slot) return;
  guarded("timer cancel", [&] { scheduler_.cancel(*slot); });
  slot.reset();
}

void EditorChangeDebounce::arm(std::optional<TimerId>& slot, int delay_ms, const std::function<void()>& action) {
  cancel(slot);
  // The callback writes through the slot reference, so slot must outlive the timer; action is
  // copied.
  const TimerId id = scheduler_.call_later(delay_ms, [&slot, action] {
    slot.reset();
    if (action) guarded("editor change pass", action);
  });
  // Id 0 is not a timer: slot stays empty and highlight_pending() false.
  if (id != 0) slot = id;
}

}  // namespace zelo::ui::window
