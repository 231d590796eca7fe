#pragma once
// A one-line plain-text label that shows as much of its text as its width
// allows. Shortened, it shows an ellipsis at the end, in the middle, or,
// for a path, in the folders before the last name, so the name itself stays
// readable (the name is shortened only when it alone is wider than the
// label). While shortened its hover caption (`tooltip_text`) is the whole
// text; while whole it has none. Its preferred width is the whole text, its
// minimum a few characters, so a layout may give it less. UI thread only.
#include "ui/dialogs/shown_text_label.h"

namespace zelo::ui::dialogs {

class ElidedLabel final : public ShownTextLabel {
  Q_OBJECT
 public:
  enum class Elide { kEnd, kMiddle, kPath };

  ElidedLabel(const QString& text, Elide mode, QWidget* parent = nullptr);

  QString shown_text() const override;
  // `text` as shown in `width` pixels of `metrics` (the rule, widget-free).
  static QString elide(const QString& text, Elide mode, const QFontMetrics& metrics, int width);

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void update_caption();

  Elide mode_;
};

}  // namespace zelo::ui::dialogs
