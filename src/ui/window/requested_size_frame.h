#pragma once
// A frame with a requested width or height: what it asks of its paned
// window when the layout is first made (the panes' sizes are then the paned
// window's). Zero keeps the frame's own hint.
#include <QFrame>

namespace zelo::ui::window {

class RequestedSizeFrame final : public QFrame {
  Q_OBJECT
 public:
  using QFrame::QFrame;
  void set_requested_width(int width);
  void set_requested_height(int height);
  int requested_width() const { return width_; }
  int requested_height() const { return height_; }
  QSize sizeHint() const override;

 private:
  int width_ = 0;
  int height_ = 0;
};

}  // namespace zelo::ui::window
