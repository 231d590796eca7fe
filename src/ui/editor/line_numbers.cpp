#include "ui/editor/line_numbers.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QTextBlock>

namespace zelo::ui::editor {
namespace {

const QColor kBackground(0x1e, 0x1e, 0x1e);
const QColor kNumber(0x85, 0x85, 0x85);

}  // namespace

LineNumbers::LineNumbers(QWidget* parent, QPlainTextEdit* text_widget) : QWidget(parent), text_(text_widget) {
  setObjectName(QStringLiteral("line_numbers"));
  setFont(QFont(QStringLiteral("Consolas"), 10));
  setAttribute(Qt::WA_OpaquePaintEvent);
  set_width(text_ ? text_->blockCount() : 1);
  if (!text_) return;
  connect(text_, &QPlainTextEdit::blockCountChanged, this, [this](int lines) { set_width(lines); });
  // Scrolling, typing, a caret blink: the view asks to repaint part of
  // itself; the gutter follows (all of it when the view scrolled).
  connect(text_, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
    if (dy != 0) {
      update();
    } else {
      update(0, rect.y() + viewport_offset(), width(), rect.height());
    }
  });
}

int LineNumbers::width_for_lines(int lines) {
  if (lines >= 1000) return 60;
  if (lines >= 100) return 50;
  return 40;
}

void LineNumbers::set_width(int lines) {
  const int width = width_for_lines(lines);
  if (minimumWidth() != width || maximumWidth() != width) setFixedWidth(width);
}

void LineNumbers::redraw() {
  if (!text_) return;
  update();
}

int LineNumbers::viewport_offset() const {
  if (!text_) return 0;
  const QWidget* viewport = text_->viewport();
  return viewport->mapToGlobal(QPoint(0, 0)).y() - mapToGlobal(QPoint(0, 0)).y();
}

void LineNumbers::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), kBackground);
  if (!text_) return;

  const QWidget* viewport = text_->viewport();
  const int offset = viewport_offset();
  QAbstractTextDocumentLayout* layout = text_->document()->documentLayout();
  // The first displayed line and its top; then line after line down to the
  // bottom of the view.
  QTextBlock block = text_->cursorForPosition(QPoint(0, 0)).block();
  if (!block.isValid()) return;
  // The caret's rectangle at the start of a block is the top of its first
  // line, in the viewport.
  qreal top = text_->cursorRect(QTextCursor(block)).top();
  const QRect dirty = event->rect();
  const QFontMetrics metrics(font());
  painter.setPen(kNumber);
  while (block.isValid() && top <= viewport->height()) {
    const qreal height = layout->blockBoundingRect(block).height();
    if (block.isVisible()) {
      const int y = qRound(top) + offset;
      if (y + metrics.height() >= dirty.top() && y <= dirty.bottom()) {
        const QString number = QString::number(block.blockNumber() + 1);
        const int right = std::max(kNumberRight, metrics.horizontalAdvance(number) + 2);
        painter.drawText(QRect(0, y, right, metrics.height()), Qt::AlignRight | Qt::AlignTop, number);
      }
    }
    top += height;
    block = block.next();
  }
}

}  // namespace zelo::ui::editor
