#pragma once
// The hover captions of the whole application: one application event
// filter, installed by start and removed by stop, so the widgets of dialogs
// and panels made later are covered the moment they exist.
//
// When the pointer enters a widget that gets a caption (caption_of), the
// caption is shown after the delay (400 ms), unless the pointer leaves, the
// widget is hidden or pressed, or it is destroyed first. The caption is read
// when it is shown: the `tooltip_text` property, set at any time, is the one
// way code gives a widget a caption of its own. At most one caption exists
// in the application: a borderless, stay-on-top label above the widget
// (below it when there is no room), kept on the widget's screen; a new one
// replaces it. The native tool tip of a widget the manager captions is
// swallowed, so two never show together.
//
// UI thread only; the delay runs on the given scheduler.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include "core/common/ui_scheduler.h"
#include "ui/window/window_seams.h"

class QWidget;

namespace zelo::ui::window {

class TooltipManager final : public QObject, public TooltipService {
  Q_OBJECT
 public:
  explicit TooltipManager(std::shared_ptr<common::UiScheduler> scheduler, int delay_ms = 400);
  ~TooltipManager() override;

  // Installs the filter (once).
  void start() override;
  // Removes the filter, cancels a pending caption and removes the one shown.
  void stop() override;
  bool running() const { return running_; }

  // The caption `widget` gets now; nothing for a widget that gets none.
  static std::optional<QString> caption_of(const QWidget& widget);

  // The caption shown now and the widget it belongs to (nothing when none).
  QLabel* caption() const { return qobject_cast<QLabel*>(caption_.data()); }
  QWidget* captioned_widget() const { return captioned_.data(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void schedule_show(QWidget* widget);
  void cancel_pending();
  void show_pending();
  void hide_caption();

  std::shared_ptr<common::UiScheduler> scheduler_;
  int delay_ms_;
  bool running_ = false;
  QPointer<QWidget> pending_;
  common::UiScheduler::TimerId pending_id_ = 0;
  // Held as a plain widget: the filter compares it with widgets that may be
  // half destroyed, which a pointer to QLabel would cast.
  QPointer<QWidget> caption_;
  QPointer<QWidget> captioned_;
  QMetaObject::Connection captioned_destroyed_;
};

}  // namespace zelo::ui::window
