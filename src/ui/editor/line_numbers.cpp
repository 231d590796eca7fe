/*
 * Paints line numbers beside a plain-text view and keeps them level with its text. The view's
 * signals drive it: a new block count sets the width, and an update request repaints the matching
 * strip. paintEvent takes the positions from visible_numbers, which works them out afresh from the
 * view's layout.
 */
#include "ui/editor/line_numbers.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintEvent>
#include <QPainter>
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
  // Qt does not clear an opaque widget first, so paintEvent has to fill the whole area it is
  // given.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // blockCountChanged reports later changes alone, so the first width is set here.
  set_width(text_ ? text_->blockCount() : 1);
  if (!text_) return;
  connect(text_, &QPlainTextEdit::blockCountChanged, this, [this](int lines) { set_width(lines); });
  // Scrolling, typing, a caret blink: the view asks to repaint part of
  // itself; the gutter follows (all of it when the view scrolled).
  connect(text_, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
    if (dy != 0) {
      update();
    } else {
      // rect is in viewport coordinates; the offset turns its y into the gutter's.
      update(0, rect.y() + viewport_offset(), width(), rect.height());
    }
  });
}

QPlainTextEdit* LineNumbers::text_widget() const { return text_; }

// 99 lines give 40 pixels, 100 give 50.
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
  // Global coordinates relate the two widgets whatever their parents are.
  return viewport->mapToGlobal(QPoint(0, 0)).y() - mapToGlobal(QPoint(0, 0)).y();
}

std::vector<LineNumbers::Number> LineNumbers::visible_numbers() const {
  std::vector<Number> numbers;
  if (!text_) return numbers;
  const QWidget* viewport = text_->viewport();
  const int offset = viewport_offset();
  const QFontMetrics metrics(font());
  QAbstractTextDocumentLayout* layout = text_->document()->documentLayout();
  // The first displayed line; the caret's rectangle at the start of a block
  // is the top of its first line. Then line after line down to the bottom
  // of the view.
  QTextBlock block = text_->cursorForPosition(QPoint(0, 0)).block();
  if (!block.isValid()) return numbers;
  // Negative when the view starts partway through a wrapped block.
  qreal top = text_->cursorRect(QTextCursor(block)).top();
  while (block.isValid() && top <= viewport->height()) {
    if (block.isVisible()) {
      const QString number = QString::number(block.blockNumber() + 1);
      numbers.push_back({block.blockNumber() + 1, qRound(top) + offset,
                         std::max(kNumberRight, metrics.horizontalAdvance(number) + 2)});
    }
    // The height covers every row of a wrapped block, so three rows of 15 pixels put the next
    // number 45 lower.
    top += layout->blockBoundingRect(block).height();
    block = block.next();
  }
  return numbers;
}

void LineNumbers::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), kBackground);
  const QFontMetrics metrics(font());
  const QRect dirty = event->rect();
  painter.setPen(kNumber);
  for (const Number& n : visible_numbers()) {
    // A number at 30 with height 15 ends at 45 and is skipped when the dirty area starts at 50.
    if (n.top + metrics.height() < dirty.top() || n.top > dirty.bottom()) continue;
    painter.drawText(QRect(0, n.top, n.right, metrics.height()), Qt::AlignRight | Qt::AlignTop,
                     QString::number(n.line));
  }
}

}  // namespace zelo::ui::editor
