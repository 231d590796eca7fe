#pragma once
// One paned window of the workbench body: a QSplitter with the body's fixed
// settings (handle 4, panes never collapse) that places its dividers by
// absolute position, clamped by sash_bounds, and reports its resizes.
#include <QSplitter>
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

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::function<void()> resize_listener_;
};

}  // namespace zelo::ui::window
