#pragma once
// A yes/no question about a list of entries that may be many and long (the
// addresses and programs a settings import would change): the entries stand
// whole, one paragraph each, wrapped anywhere a line is too long for the
// view, in a read-only list that scrolls. The box is sized to fit the
// available area of its screen, so Yes and No are always in view whatever
// the entries hold; No is the default button, and Escape or closing the box
// answers No. With `ok_only` it is a message box for a text too long for a
// plain one (its paragraphs the entries) with one OK button. UI thread only.
#include <QDialog>
#include <QRect>
#include <optional>

#include "ui/dialogs/dialog_port.h"

class QPlainTextEdit;
class QPushButton;

namespace zelo::ui::dialogs {

class ListQuestionDialog final : public QDialog {
  Q_OBJECT
 public:
  // `area` is the part of the screen the box must fit; none: the available
  // area of the parent's screen (or the primary one).
  ListQuestionDialog(const ListQuestion& question, QWidget* parent, std::optional<QRect> area = std::nullopt,
                     BoxIcon icon = BoxIcon::Warning, bool ok_only = false);

  QPlainTextEdit* list_view() const { return list_; }
  // Yes, or OK in a message box.
  QPushButton* yes_button() const { return yes_; }
  // No; none in a message box.
  QPushButton* no_button() const { return no_; }
  // The area the box was fitted to.
  QRect fitted_area() const { return area_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QPushButton* default_button() const { return no_ ? no_ : yes_; }
  // Sizes the box for its entries within `area` and places it there.
  void fit_to(const QRect& area);

  std::optional<QRect> given_area_;
  QRect area_;
  QPlainTextEdit* list_ = nullptr;
  QPushButton* yes_ = nullptr;
  QPushButton* no_ = nullptr;
};

}  // namespace zelo::ui::dialogs
