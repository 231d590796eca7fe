/*
 * Supplies the shared look of the Python dialogs: one style sheet and small factories for labels,
 * buttons and scroll areas. Nothing here applies the sheet, so a dialog has to set
 * kPythonDialogStyle on itself or on a parent of these widgets. The factories set the role
 * property and object name that its selectors match, so a renamed role or name must change in both
 * places.
 */
#include "ui/dialogs/python_dialog_parts.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QStyle>

namespace zelo::ui::dialogs {

// The accent and plain rules match the "role" property, and the scroll body and interpreter row
// match by object name; a widget without them gets only the general rules for its class.
const char* const kPythonDialogStyle = R"(
QLabel { background: transparent; color: #f3f4f6; }
QLabel[role="detail"] { color: #888888; }
QPushButton[role="plain"] { background: transparent; color: #cccccc; border: 1px solid #3c3c3c; border-radius: 6px; }
QPushButton[role="plain"]:hover { background: #333333; }
QPushButton[role="accent"] { background: #10a37f; color: #ffffff; border: none; border-radius: 6px; }
QPushButton[role="accent"]:hover { background: #0e8a6b; }
QPushButton:disabled { background: #2b2b2b; color: #777777; }
QLineEdit { background: #2b2b2b; color: #f3f4f6; border: 1px solid #3c3c3c; border-radius: 4px; padding: 4px 6px;
            selection-background-color: #10a37f; }
QLineEdit:focus { border: 1px solid #10a37f; }
QRadioButton, QCheckBox { color: #f3f4f6; background: transparent; spacing: 8px; }
QRadioButton::indicator, QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid #7a7a7a;
                                                background: #2b2b2b; }
QRadioButton::indicator { border-radius: 7px; }
QCheckBox::indicator { border-radius: 3px; }
QRadioButton::indicator:checked, QCheckBox::indicator:checked { background: #10a37f; border: 1px solid #10a37f; }
QScrollArea { background: #1f1f1f; border: 1px solid #2b2b2b; border-radius: 6px; }
QWidget#scroll_body { background: #1f1f1f; }
QFrame#interpreter_row { background: #252526; border-radius: 6px; }
QScrollBar:vertical { background: #1f1f1f; width: 12px; margin: 2px; }
QScrollBar::handle:vertical { background: #5a5a5a; border-radius: 4px; min-height: 24px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
)";

QFont python_dialog_font(int points, bool bold) {
  QFont font(QStringLiteral("Arial"), points);
  font.setBold(bold);
  return font;
}

// Plain text is forced because QLabel otherwise guesses the format, and a text with something like
// "<b>" in it would be shown as markup.
QLabel* python_dialog_label(const QString& text, int points, QWidget* parent, bool bold) {
  auto* label = new QLabel(text, parent);
  label->setFont(python_dialog_font(points, bold));
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Auto-default is off because a QDialog otherwise lets Enter press such a button.
QPushButton* python_dialog_button(const QString& text, const char* role, QWidget* parent, int width, int height) {
  auto* button = new QPushButton(text, parent);
  button->setFont(python_dialog_font(10));
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoDefault(false);
  button->setFixedSize(width, height);
  set_python_button_role(button, role);
  return button;
}

// The body gets its layout before setWidget() hands it to the scroll area, which then owns it.
// Callers add their rows through `rows`, which is overwritten here.
QScrollArea* python_dialog_scroll_area(QWidget* parent, int side_margin, QVBoxLayout*& rows) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(scroll);
  body->setObjectName(QStringLiteral("scroll_body"));
  rows = new QVBoxLayout(body);
  rows->setContentsMargins(side_margin, 0, side_margin, 0);
  rows->setSpacing(0);
  scroll->setWidget(body);
  return scroll;
}

// Qt does not match property selectors again when a property changes, so the button is unpolished
// and polished; without that it would keep its old colours.
void set_python_button_role(QPushButton* button, const char* role) {
  button->setProperty("role", QString::fromLatin1(role));
  button->style()->unpolish(button);
  button->style()->polish(button);
}

}  // namespace zelo::ui::dialogs
