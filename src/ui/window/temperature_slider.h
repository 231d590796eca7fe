#pragma once
// The toolbar's temperature slider: 0 to 1 in 20 steps of 0.05. It moves
// only under the mouse, and every release of a mouse button on it reports
// the value it then holds (after a drag or a click on the groove), so the
// value it shows is always one that was stored: the wheel and the keyboard
// cannot move it.
#include <QSlider>

namespace zelo::ui::window {

class TemperatureSlider final : public QSlider {
  Q_OBJECT
 public:
  static constexpr int kSteps = 20;

  explicit TemperatureSlider(QWidget* parent = nullptr);

  // The temperature a step stands for.
  static double step_value(int step) { return static_cast<double>(step) / kSteps; }
  // The step nearest to a temperature within 0..1.
  static int step_of(double value);

 Q_SIGNALS:
  // A mouse button was released on the slider; value() is final.
  void released_at(int step);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace zelo::ui::window
