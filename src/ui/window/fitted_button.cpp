#include "ui/window/fitted_button.h"

#include <algorithm>

namespace zelo::ui::window {

FittedButton::FittedButton(const QString& text, int design_width, QWidget* parent)
    : QPushButton(text, parent), design_width_(std::max(0, design_width)) {
  // A row may give it less than its preferred width (down to its minimum).
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize FittedButton::sizeHint() const {
  QSize size = QPushButton::sizeHint();
  size.setWidth(std::max(size.width(), design_width_));
  return size;
}

// The plain button's own hint is its whole caption with the style's padding.
QSize FittedButton::minimumSizeHint() const { return QPushButton::sizeHint(); }

}  // namespace zelo::ui::window
