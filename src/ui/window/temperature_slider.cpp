#include "ui/window/temperature_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace zelo::ui::window {

TemperatureSlider::TemperatureSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setRange(0, kSteps);
  setFocusPolicy(Qt::NoFocus);
}

int TemperatureSlider::step_of(double value) {
  return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * kSteps));
}

void TemperatureSlider::mouseReleaseEvent(QMouseEvent* event) {
  QSlider::mouseReleaseEvent(event);
  // A click on the groove changed the value at the press; a drag ends here.
  if (isEnabled()) Q_EMIT released_at(value());
}

void TemperatureSlider::wheelEvent(QWheelEvent* event) { event->ignore(); }

void TemperatureSlider::keyPressEvent(QKeyEvent* event) { event->ignore(); }

}  // namespace zelo::ui::window
