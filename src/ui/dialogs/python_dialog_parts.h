#pragma once
// The look shared by the interpreter and virtual environment dialogs: their
// style sheet and the two kinds of button (transparent with a #333333 hover,
// and the accent #10a37f with #0e8a6b). UI thread only.
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace zelo::ui::dialogs {

extern const char* const kPythonDialogStyle;

QFont python_dialog_font(int points, bool bold = false);
QLabel* python_dialog_label(const QString& text, int points, QWidget* parent, bool bold = false);
// role "plain" (transparent) or "accent".
QPushButton* python_dialog_button(const QString& text, const char* role, QWidget* parent, int width, int height);
// A vertical scroll area whose body grows with its width; `rows` is the
// body's column (no spacing; `side_margin` left and right).
QScrollArea* python_dialog_scroll_area(QWidget* parent, int side_margin, QVBoxLayout*& rows);
// Switches a button between the two looks.
void set_python_button_role(QPushButton* button, const char* role);

}  // namespace zelo::ui::dialogs
