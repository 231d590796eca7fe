#pragma once
// A push button with a design width: it takes that width where its row has
// room, gives up width on a narrow row, and never gets narrower than its
// whole caption needs (nor wider than the design, unless the caption needs
// more). The toolbar's flat buttons use it. UI thread only.
#include <QPushButton>

namespace zelo::ui::window {

class FittedButton final : public QPushButton {
  Q_OBJECT
 public:
  FittedButton(const QString& text, int design_width, QWidget* parent = nullptr);

  int design_width() const { return design_width_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  int design_width_;
};

}  // namespace zelo::ui::window
