#pragma once
// A one-line plain-text label that paints another form of its text than
// text() (a shortened one, say): subclasses say which through shown_text();
// text() stays the whole text. UI thread only.
#include <QLabel>

namespace zelo::ui::dialogs {

class ShownTextLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ShownTextLabel(const QString& text, QWidget* parent = nullptr);

  // The text as painted at the label's present width.
  virtual QString shown_text() const = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The width the text may take: the contents less the indent on both sides.
  int text_room() const;
};

}  // namespace zelo::ui::dialogs
