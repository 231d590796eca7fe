#pragma once
// A delayed hover caption for one widget: the pointer entering starts a
// 400 ms wait on the given scheduler; when it ends a borderless label
// opens 12 pixels right of and 14 below where the pointer entered, above
// other windows and owned by `owner`; leaving cancels the wait and closes
// the caption. The widget keeps its other event handlers. Lives as a child
// of the widget. UI thread only.
#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <optional>

#include "core/common/ui_scheduler.h"

class QWidget;

namespace zelo::ui::dialogs {

class HoverTip final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDelayMs = 400;

  // `owner` parents the caption window (the widget's window when null).
  HoverTip(QWidget* widget, QString text, common::UiScheduler& scheduler, QWidget* owner = nullptr);
  ~HoverTip() override;

  // The open caption, or null.
  QLabel* tip() const { return tip_.data(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void cancel_pending();
  void close_tip();
  void open_tip();

  QWidget* widget_;
  QString text_;
  common::UiScheduler& scheduler_;
  QPointer<QWidget> owner_;
  std::optional<common::UiScheduler::TimerId> pending_;
  QPoint entered_at_;
  QPointer<QLabel> tip_;
};

}  // namespace zelo::ui::dialogs
