#pragma once
// A drop-down whose shown text may differ from its values: a tool button
// with a menu of values, the one shown marked. Choosing a value shows it and
// reports it; the text can also be set to anything ("Max tokens: 512" next
// to the k-values, which marks none).
//
// Its width: the design width where its row has room, and never less than
// its whole text needs, so a longer value widens it instead of being cut.
// A button that may elide (the model menu, whose names can be long) gives
// up width down to its elide width; it then shows its text shortened in the
// middle, and its hover caption (`tooltip_text`) is the whole text until the
// whole text shows again. UI thread only.
#include <QStringList>
#include <QToolButton>

class QMenu;

namespace zelo::ui::window {

class ValueMenuButton final : public QToolButton {
  Q_OBJECT
 public:
  explicit ValueMenuButton(QWidget* parent = nullptr);

  void set_values(const QStringList& values);
  const QStringList& values() const { return values_; }
  // Shows `text`, whether or not it is among the values.
  void set_value(const QString& text);
  QString value() const { return text(); }
  // The text shown before the last choice from the menu (a handler that
  // refuses the choice shows it again).
  const QString& previous_value() const { return previous_value_; }

  // The width where the row has room; with `elide_width` > 0 the button may
  // shrink to that width (or its whole text, when that is narrower).
  void set_widths(int design_width, int elide_width = 0);
  // The hover caption while the whole text shows (only for a button that
  // may elide; others keep whatever caption they are given).
  void set_caption(const QString& caption);
  // The text as painted now: the whole text, or its shortened form.
  QString shown_text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void value_chosen(const QString& value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void mark_current();
  // The width the whole text needs, frame and arrow included.
  int whole_text_width() const;
  void update_caption();

  QMenu* menu_ = nullptr;
  QStringList values_;
  QString previous_value_;
  int design_width_ = 0;
  int elide_width_ = 0;
  QString caption_;
};

}  // namespace zelo::ui::window
