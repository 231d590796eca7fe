/*
 * Replaces the frame's size hint one axis at a time; the setters store a negative request as zero
 * and call updateGeometry, so that the parent layout asks for the hint again.
 */
#include "ui/window/requested_size_frame.h"

namespace zelo::ui::window {

void RequestedSizeFrame::set_requested_width(int width) {
  width_ = std::max(0, width);
  updateGeometry();
}

void RequestedSizeFrame::set_requested_height(int height) {
  height_ = std::max(0, height);
  updateGeometry();
}

QSize RequestedSizeFrame::sizeHint() const {
  QSize hint = QFrame::sizeHint();
  if (width_ > 0) hint.setWidth(width_);
  if (height_ > 0) hint.setHeight(height_);
  return hint;
}

}  // namespace zelo::ui::window
