/*
 * Drives a button between idle and armed, with its text, colours and spacing all derived from
 * armed_ by show_state. The first click arms it and starts a timer that ends in reset; a click
 * while armed resets it and then runs the action.
 */
#include "ui/window/two_step_clear_button.h"

#include <QLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QWidget>

#include "ui/window/button_metrics.h"

namespace zelo::ui::window {
namespace {

const QString kIdleText = QStringLiteral("🗑️");
const QString kArmedText = QStringLiteral("Yes");

}  // namespace

TwoStepClearButton::TwoStepClearButton(QPushButton* button, QSpacerItem* trailing, common::UiScheduler& timers,
                                       std::function<void()> action)
    : button_(button), trailing_(trailing), timers_(timers), action_(std::move(action)) {}

TwoStepClearButton::~TwoStepClearButton() {
  // The timer's callback captures this, so it must not outlive the object; the scheduler, held by
  // reference, must still exist here.
  if (timer_) timers_.cancel(*timer_);
}

void TwoStepClearButton::click() {
  if (armed_) {
    // Disarming comes before the action, so a click arriving while the action runs arms the button
    // afresh instead of running it twice.
    reset();
    if (action_) action_();
    return;
  }
  armed_ = true;
  show_state();
  if (timer_) timers_.cancel(*timer_);
  const auto id = timers_.call_later(kArmedMs, [this] {
    // This timer is spent; forgetting its id keeps reset from cancelling it.
    timer_.reset();
    reset();
  });
  if (id != 0) timer_ = id;
}

void TwoStepClearButton::reset() {
  armed_ = false;
  if (timer_) {
    timers_.cancel(*timer_);
    timer_.reset();
  }
  show_state();
}

void TwoStepClearButton::show_state() {
  if (!button_) return;
  button_->setText(armed_ ? kArmedText : kIdleText);
  button_->setStyleSheet(armed_ ? QStringLiteral("QPushButton { background: #a16207; color: #ffffff; }"
                                                 "QPushButton:hover { background: #854d0e; }")
                                : QString());
  fit_button_to_text(button_, button_->text(), 34, 16, {kIdleText, kArmedText});
  if (trailing_) {
    trailing_->changeSize(armed_ ? 4 : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    // A spacer's new size takes effect only after its layout is invalidated, and that layout
    // belongs to the parent of the button's slot.
    if (QWidget* slot = button_->parentWidget(); slot && slot->parentWidget() && slot->parentWidget()->layout())
      slot->parentWidget()->layout()->invalidate();
  }
}

}  // namespace zelo::ui::window
