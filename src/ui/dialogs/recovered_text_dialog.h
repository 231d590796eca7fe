#pragma once
// The offer of text that an earlier stop of the application kept in a
// recovery copy: the recovered text beside the text of its file as it is on
// disk now, both read-only, with Open in Editor, Discard and Later. Nothing
// is written by the dialog itself. UI thread.
#include <QDialog>

#include "ui/dialogs/dialog_port.h"

class QPlainTextEdit;

namespace zelo::ui::dialogs {

class RecoveredTextDialog final : public QDialog {
  Q_OBJECT
 public:
  RecoveredTextDialog(const RecoveredTextOffer& offer, QWidget* parent);
  // The answer after exec(); Later when the box was closed.
  RecoveredTextChoice choice() const { return choice_; }

  QPlainTextEdit* recovered_view() const { return recovered_; }
  QPlainTextEdit* disk_view() const { return disk_; }

 private:
  RecoveredTextChoice choice_ = RecoveredTextChoice::Later;
  QPlainTextEdit* recovered_ = nullptr;
  QPlainTextEdit* disk_ = nullptr;
};

}  // namespace zelo::ui::dialogs
