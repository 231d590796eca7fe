#pragma once
// Small builders shared by the account and update dialogs: labels in Arial
// that show their text as plain text (what they show may come from the
// network or a file), flat coloured buttons and rounded panels.
// UI thread only.
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace zelo::ui::dialogs {

// A plain-text label; `colour` empty keeps the theme's; `wrap_width` > 0
// wraps the text at that width.
QLabel* plain_label(const QString& content, int points, bool bold, const QString& colour, QWidget* parent,
                    int wrap_width = 0);
// A button `width` wide (0: as wide as its caption) filled with `fill`,
// `hover` under the pointer.
QPushButton* flat_button(const QString& caption, int width, const QString& fill, const QString& hover, QWidget* parent);
QFrame* rounded_panel(const QString& fill, QWidget* parent);

}  // namespace zelo::ui::dialogs
