#pragma once
// One paned window of the workbench body: a QSplitter with the body's fixed
// settings (handle 4, panes never collapse) that places its dividers by
// absolute position, clamped by sash_bounds, and reports its resizes.
//
// Its dividers are PanedSplitterHandles: a left press on one goes to the
// sash press handler (the window's own drag, SashDrag), and while that
// handler takes it Qt's own divider dragging never runs.
#include <QPoint>
#include <QSplitter>
#include <QSplitterHandle>
#include <functional>

#include "ui/window/sash_geometry.h"

namespace zelo::ui::window {

class PanedSplitter final : public QSplitter {
  Q_OBJECT
 public:
  explicit PanedSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

  // The geometry the clamping uses (current span, size hint, screen size,
  // handle width, each pane's minimum size along the axis).
  PanedGeometry paned_geometry() const;
  // Divider positions now.
  std::vector<int> sash_positions_now() const;
  // Moves divider `index` to `position`, clamped; false when the index names
  // no divider.
  bool place_clamped_sash(int index, int position);

  // Called after every resize (the window re-applies a pending layout).
  void set_resize_listener(std::function<void()> listener) { resize_listener_ = std::move(listener); }
  // A left press on divider `index` at a screen position; true when the
  // handler took it (a drag began).
  using SashPressHandler = std::function<bool(int index, const QPoint& global_pos)>;
  void set_sash_press_handler(SashPressHandler handler) { sash_press_handler_ = std::move(handler); }
  bool press_sash(int index, const QPoint& global_pos) {
    return sash_press_handler_ && sash_press_handler_(index, global_pos);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  QSplitterHandle* createHandle() override;

 private:
  std::function<void()> resize_listener_;
  SashPressHandler sash_press_handler_;
};

// A divider that hands a left press to its paned window's press handler;
// without one (or when it declines) the divider behaves as Qt's own.
class PanedSplitterHandle final : public QSplitterHandle {
  Q_OBJECT
 public:
  PanedSplitterHandle(Qt::Orientation orientation, PanedSplitter* parent);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  PanedSplitter* paned_;
  bool taken_ = false;
};

}  // namespace zelo::ui::window
