#pragma once
// A drop-down whose shown text may differ from its values: a tool button
// with a menu of values, the one shown marked. Choosing a value shows it and
// reports it; the text can also be set to anything ("Max tokens: 512" next
// to the k-values, which marks none).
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

 Q_SIGNALS:
  void value_chosen(const QString& value);

 private:
  void mark_current();

  QMenu* menu_ = nullptr;
  QStringList values_;
  QString previous_value_;
};

}  // namespace zelo::ui::window
