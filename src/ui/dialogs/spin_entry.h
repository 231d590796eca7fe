#pragma once
// A number field that keeps what the user typed: a line edit with up and
// down buttons. The buttons (and the Up and Down keys) step the value by
// the row's step within its bounds; typed text is never corrected or held
// to the bounds, so the caller reads the text when it needs the value
// (config::read_number_field) and a refused text can be reported as typed.
// UI thread only.
#include <QWidget>

#include "core/config/settings_form.h"

class QLineEdit;
class QToolButton;

namespace zelo::ui::dialogs {

class SpinEntry final : public QWidget {
  Q_OBJECT
 public:
  SpinEntry(const config::FormRow& row, QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  // One step up (+1) or down (-1).
  void step(int direction);

  QLineEdit* line_edit() const { return edit_; }
  QToolButton* up_button() const { return up_; }
  QToolButton* down_button() const { return down_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  config::FormRow row_;
  QLineEdit* edit_ = nullptr;
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
};

}  // namespace zelo::ui::dialogs
