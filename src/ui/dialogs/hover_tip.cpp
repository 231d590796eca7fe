/*
 * Turns the watched widget's enter, leave and hide events into a delayed caption. Entering stores
 * the pointer position and starts a timer; when it fires, the label is built from that position.
 * Leaving or hiding cancels the timer and closes the label, whichever exists.
 */
#include "ui/dialogs/hover_tip.h"

#include <QCursor>
#include <QEnterEvent>
#include <QLabel>
#include <QWidget>

namespace zelo::ui::dialogs {

HoverTip::HoverTip(QWidget* widget, QString text, common::UiScheduler& scheduler, QWidget* owner)
    : QObject(widget), widget_(widget), text_(std::move(text)), scheduler_(scheduler), owner_(owner) {
  widget_->installEventFilter(this);
}

HoverTip::~HoverTip() {
  cancel_pending();
  close_tip();
}

bool HoverTip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_) {
    if (event->type() == QEvent::Enter) {
      cancel_pending();
      entered_at_ = static_cast<QEnterEvent*>(event)->globalPos();
      // The guarded pointer turns the callback into a no-op if it runs after this object is gone.
      QPointer<HoverTip> self(this);
      pending_ = scheduler_.call_later(kDelayMs, [self] {
        if (!self) return;
        // This timer is spent, so its id is dropped before a later cancel_pending could use it.
        self->pending_.reset();
        self->open_tip();
      });
    } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
      cancel_pending();
      close_tip();
    }
  }
  return QObject::eventFilter(watched, event);
}

void HoverTip::cancel_pending() {
  if (!pending_) return;
  scheduler_.cancel(*pending_);
  pending_.reset();
}

void HoverTip::close_tip() {
  if (!tip_) return;
  tip_->hide();
  tip_->deleteLater();
  tip_ = nullptr;
}

void HoverTip::open_tip() {
  close_tip();
  QWidget* owner = owner_ ? owner_.data() : widget_->window();
  auto* label = new QLabel(text_, owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  label->setObjectName(QStringLiteral("hover_tip"));
  label->setAttribute(Qt::WA_ShowWithoutActivating);
  label->setFont(QFont(QStringLiteral("Arial"), 9));
  label->setStyleSheet(QStringLiteral("QLabel#hover_tip { background: #111827; color: #f9fafb; "
                                      "border: 1px solid #f9fafb; padding: 4px 8px; }"));
  label->adjustSize();
  // Entering at (100, 200) puts the caption's top left corner at (112, 214).
  label->move(entered_at_ + QPoint(12, 14));
  label->show();
  tip_ = label;
}

}  // namespace zelo::ui::dialogs
