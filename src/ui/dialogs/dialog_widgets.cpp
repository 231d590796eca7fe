/*
 * Builds preconfigured Qt widgets for dialogs: the functions create the widget under the given
 * parent, style it and return it, keeping no state; layout and signal connections are left to the
 * caller.
 */
#include "ui/dialogs/dialog_widgets.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace zelo::ui::dialogs {

QLabel* plain_label(const QString& content, int points, bool bold, const QString& colour, QWidget* parent,
                    int wrap_width) {
  auto* l = new QLabel(content, parent);
  // Left to itself, QLabel detects rich text, so content that looks like HTML would be rendered as
  // markup.
  l->setTextFormat(Qt::PlainText);
  QFont f(QStringLiteral("Arial"), points);
  f.setBold(bold);
  l->setFont(f);
  if (!colour.isEmpty()) l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
  if (wrap_width > 0) {
    l->setWordWrap(true);
    l->setMaximumWidth(wrap_width);
  }
  return l;
}

QPushButton* flat_button(const QString& caption, int width, const QString& fill, const QString& hover,
                         QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  if (width > 0) b->setFixedWidth(width);
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid #444444;"
                                  " border-radius: 4px; padding: 6px; } QPushButton:hover { background: %2; }"
                                  " QPushButton:disabled { color: #888888; }")
                       .arg(fill, hover));
  return b;
}

QFrame* rounded_panel(const QString& fill, QWidget* parent) {
  auto* p = new QFrame(parent);
  // QLabel derives from QFrame, so this rule also reaches labels inside the panel; the transparent
  // background plain_label sets along with a colour overrides it.
  p->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 6px; }").arg(fill));
  return p;
}

}  // namespace zelo::ui::dialogs
