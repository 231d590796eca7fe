/*
 * Paints a label whose visible text can differ from text(): when shown_text() gives the whole text
 * QLabel paints it, otherwise the frame and the other form are drawn here.
 */
#include "ui/dialogs/shown_text_label.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace zelo::ui::dialogs {

ShownTextLabel::ShownTextLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

// A negative indent counts as none: 200 pixels with indent 4 leave 192, with -1 all 200.
int ShownTextLabel::text_room() const { return contentsRect().width() - 2 * std::max(0, indent()); }

void ShownTextLabel::paintEvent(QPaintEvent* event) {
  const QString shown = shown_text();
  if (shown == text()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  drawFrame(&painter);
  const int flags = QStyle::visualAlignment(layoutDirection(), alignment());
  style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace zelo::ui::dialogs
