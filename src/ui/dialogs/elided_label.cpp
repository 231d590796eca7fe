#include "ui/dialogs/elided_label.h"

#include <QEvent>
#include <algorithm>

namespace zelo::ui::dialogs {

namespace {

// The index of the separator before a path's last name; -1 without one. A
// trailing separator belongs to the name ("/a/b/" keeps "b/").
int last_separator(const QString& path) {
  int end = path.size() - 1;
  while (end > 0 && (path[end] == QLatin1Char('/') || path[end] == QLatin1Char('\\'))) --end;
  for (int i = end; i >= 0; --i) {
    if (path[i] == QLatin1Char('/') || path[i] == QLatin1Char('\\')) return i;
  }
  return -1;
}

}  // namespace

ElidedLabel::ElidedLabel(const QString& text, Elide mode, QWidget* parent) : ShownTextLabel(text, parent), mode_(mode) {}

QString ElidedLabel::elide(const QString& text, Elide mode, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  if (mode == Elide::kEnd) return metrics.elidedText(text, Qt::ElideRight, width);
  if (mode == Elide::kMiddle) return metrics.elidedText(text, Qt::ElideMiddle, width);
  const int split = last_separator(text);
  if (split < 0) return metrics.elidedText(text, Qt::ElideMiddle, width);
  // The folders give way first; "…" stands for what they lose.
  const QString name = text.mid(split);  // with its separator
  const int folders_room = width - metrics.horizontalAdvance(name);
  const QString folders = text.left(split);
  const QString ellipsis(QChar(0x2026));
  if (folders_room >= metrics.horizontalAdvance(ellipsis)) {
    return metrics.elidedText(folders, Qt::ElideMiddle, folders_room) + name;
  }
  // Not even the name fits: keep its start, which tells it apart.
  return metrics.elidedText(ellipsis + name, Qt::ElideRight, width);
}

QString ElidedLabel::shown_text() const {
  return elide(text(), mode_, fontMetrics(), text_room());
}

QSize ElidedLabel::minimumSizeHint() const {
  QSize size = QLabel::sizeHint();
  const QMargins margins = contentsMargins();
  const int least = fontMetrics().horizontalAdvance(QStringLiteral("MMM")) + margins.left() + margins.right();
  size.setWidth(std::min(size.width(), least));
  return size;
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
  // A new text reaches the label through QLabel::setText, which only
  // repaints it: the caption follows here.
  update_caption();
  ShownTextLabel::paintEvent(event);
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  update_caption();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) update_caption();
}

void ElidedLabel::update_caption() {
  const QString caption = shown_text() == text() ? QString() : text();
  if (property("tooltip_text").toString() != caption) setProperty("tooltip_text", caption);
}

}  // namespace zelo::ui::dialogs
