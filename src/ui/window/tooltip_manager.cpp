/*
 * Shows one styled label at a time as the hover caption of the widget under the pointer. An Enter
 * event passes from the application filter to schedule_show, whose timer runs show_pending, which
 * builds and places the label. Leave, Hide, a mouse press or the widget's destruction takes the
 * caption away again, whether it is still waiting or already shown. caption_of decides both
 * whether a widget gets a caption and what it says, so the filter and the timer judge by the same
 * rule.
 */
#include "ui/window/tooltip_manager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include "ui/window/tooltip_captions.h"
#include "ui/window/window_helpers.h"

namespace zelo::ui::window {
namespace {

// The widget's kind and its own text.
std::pair<CaptionTarget, QString> target_of(const QWidget& widget) {
  if (const auto* check = qobject_cast<const QCheckBox*>(&widget)) return {CaptionTarget::kCheckBox, check->text()};
  if (const auto* push = qobject_cast<const QPushButton*>(&widget)) return {CaptionTarget::kButton, push->text()};
  // qobject_cast also matches subclasses, so a ValueMenuButton counts as a button here through its
  // QToolButton base.
  if (const auto* tool = qobject_cast<const QToolButton*>(&widget)) return {CaptionTarget::kButton, tool->text()};
  if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) return {CaptionTarget::kComboBox, combo->currentText()};
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) return {CaptionTarget::kLabel, label->text()};
  return {CaptionTarget::kOther, QString()};
}

// The widget's box on the screen; a widget not laid out yet (height 0)
// counts with its requested height.
QRect screen_box(const QWidget& widget) {
  QSize size = widget.size();
  if (size.height() <= 0) size.setHeight(widget.sizeHint().height());
  return {widget.mapToGlobal(QPoint(0, 0)), size};
}

}  // namespace

TooltipManager::TooltipManager(std::shared_ptr<common::UiScheduler> scheduler, int delay_ms)
    : scheduler_(std::move(scheduler)), delay_ms_(delay_ms) {}

TooltipManager::~TooltipManager() { stop(); }

void TooltipManager::start() {
  // Without an application object running_ stays false, so a later start can still install the
  // filter.
  if (running_ || !qApp) return;
  qApp->installEventFilter(this);
  running_ = true;
}

void TooltipManager::stop() {
  if (running_ && qApp) qApp->removeEventFilter(this);
  running_ = false;
  // These two steps run even if the manager was never started; with nothing waiting and nothing
  // shown they change nothing.
  cancel_pending();
  hide_caption();
}

std::optional<QString> TooltipManager::caption_of(const QWidget& widget) {
  const auto [kind, text] = target_of(widget);
  // A widget of another kind gets no caption even when its tooltip_text is set, and its native tip
  // is then let through.
  if (kind == CaptionTarget::kOther) return std::nullopt;
  return choose_caption(kind, widget.property("tooltip_text").toString(), text);
}

bool TooltipManager::eventFilter(QObject* watched, QEvent* event) {
  // Every event of the application passes here: leave at once unless it is
  // one of the few that matter.
  const QEvent::Type type = event->type();
  if (type != QEvent::Enter && type != QEvent::Leave && type != QEvent::Hide && type != QEvent::ToolTip &&
      type != QEvent::MouseButtonPress)
    return false;
  // An application filter also sees objects that are not widgets, for which the cast below would
  // be invalid. The caption is itself a QLabel, a kind that can get captions, so it has to be
  // excluded.
  if (!watched->isWidgetType() || watched == caption_) return false;
  auto* widget = static_cast<QWidget*>(watched);
  switch (type) {
    case QEvent::Enter:
      if (caption_of(*widget)) schedule_show(widget);
      return false;
    case QEvent::ToolTip:
      // Our caption stands in for the native tip.
      return caption_of(*widget).has_value();
    default:
      // Leave, Hide, a press: the caption of this widget goes, pending or
      // shown.
      if (widget == pending_ || widget == captioned_) {
        cancel_pending();
        hide_caption();
      }
      return false;
  }
}

void TooltipManager::schedule_show(QWidget* widget) {
  // Only one caption waits at a time: entering another widget drops the earlier timer, and
  // entering the same one again restarts the full delay.
  cancel_pending();
  if (!scheduler_) return;
  pending_ = widget;
  pending_id_ = scheduler_->call_later(delay_ms_, [self = QPointer<TooltipManager>(this)] {
    if (self) self->show_pending();
  });
}

void TooltipManager::cancel_pending() {
  if (pending_id_ != 0 && scheduler_) scheduler_->cancel(pending_id_);
  pending_id_ = 0;
  pending_.clear();
}

void TooltipManager::show_pending() {
  QWidget* widget = pending_.data();
  // The timer has already fired, so its id is dropped instead of cancelled, and this happens
  // before the early returns so that none of them leaves a spent id behind.
  pending_id_ = 0;
  pending_.clear();
  // A widget destroyed or hidden meanwhile shows nothing.
  if (!running_ || !widget || !widget->isVisible()) return;
  const std::optional<QString> text = caption_of(*widget);
  if (!text) return;
  // Besides deleting the old label, this cuts the old widget's destroyed connection before
  // captioned_destroyed_ is overwritten below; otherwise the death of that widget would later
  // remove the new caption.
  hide_caption();

  // The label is a top-level window without a parent, so this class must delete it. Being
  // transparent for input, it does not take the pointer from the widget and so cause a Leave.
  auto* label = new QLabel(*text, nullptr,
                           Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowTransparentForInput);
  label->setObjectName(QStringLiteral("tooltip_caption"));
  label->setAttribute(Qt::WA_ShowWithoutActivating);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setFont(ui_font(9));
  label->setStyleSheet(QStringLiteral("QLabel#tooltip_caption { background: #111827; color: #f9fafb; "
                                      "border: 1px solid #4b5563; padding: 4px 8px; }"));
  // Polishing applies the style sheet, so that the size hint below includes its padding and
  // border.
  label->ensurePolished();
  QSize size = label->sizeHint();
  if (!size.isValid() || size.isEmpty()) size = QSize(120, 32);
  label->resize(size);
  QScreen* screen = widget->screen();
  const QRect screen_rect = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
  label->move(place_caption(size, screen_box(*widget), screen_rect));
  label->show();

  caption_ = label;
  captioned_ = widget;
  // The QPointer only turns null when the widget dies; the label needs this connection to go with
  // it.
  captioned_destroyed_ = connect(widget, &QObject::destroyed, this, [this] { hide_caption(); });
}

void TooltipManager::hide_caption() {
  disconnect(captioned_destroyed_);
  captioned_.clear();
  // caption_ turns null by itself once the label is destroyed, and deleting null does nothing.
  delete caption_.data();
}

}  // namespace zelo::ui::window
