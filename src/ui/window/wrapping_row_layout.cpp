/*
 * Places two items side by side, or one below the other when the width is too small. The size
 * queries and setGeometry() share fits_one_row() and row_height_of(), so the height asked for a
 * width matches the rows then laid out. The order of adding decides the roles: item 0 is the first
 * widget, item 1 the second.
 */
#include "ui/window/wrapping_row_layout.h"

#include <QWidget>
#include <algorithm>

namespace zelo::ui::window {

WrappingRowLayout::WrappingRowLayout(QWidget* parent, QWidget* first, QWidget* second, Options options)
    : QLayout(parent), options_(options) {
  setContentsMargins(0, 0, 0, 0);
  addWidget(first);
  addWidget(second);
}

// Deletes the layout items only; the widgets belong to their parent.
WrappingRowLayout::~WrappingRowLayout() {
  while (!items_.isEmpty()) delete items_.takeFirst();
}

void WrappingRowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* WrappingRowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// The caller takes over the returned item. Null for an index out of range is how Qt's loops over a
// layout find its end.
QLayoutItem* WrappingRowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int WrappingRowLayout::horizontal_margins() const {
  const QMargins m = contentsMargins();
  return m.left() + m.right();
}

int WrappingRowLayout::vertical_margins() const {
  const QMargins m = contentsMargins();
  return m.top() + m.bottom();
}

int WrappingRowLayout::row_height_of(const QList<QLayoutItem*>& row) const {
  if (options_.row_height > 0) return options_.row_height;
  int height = 0;
  for (const QLayoutItem* item : row) height = std::max(height, item->sizeHint().height());
  return height;
}

// With minimum widths 40 and 40 and spacing 10, an inner width of 90 still fits and 89 wraps.
// Without shrinking, the preferred widths are compared instead.
bool WrappingRowLayout::fits_one_row(int inner) const {
  if (items_.size() < 2) return true;
  const auto width_of = [this](const QLayoutItem* item) {
    return options_.shrink_before_wrapping ? item->minimumSize().width() : item->sizeHint().width();
  };
  return width_of(items_[0]) + options_.spacing + width_of(items_[1]) <= inner;
}

QSize WrappingRowLayout::sizeHint() const {
  int width = 0;
  for (const QLayoutItem* item : items_) width += item->sizeHint().width();
  if (items_.size() == 2) width += options_.spacing;
  return {width + horizontal_margins(), row_height_of(items_) + vertical_margins()};
}

QSize WrappingRowLayout::minimumSize() const {
  // Narrower than both side by side, the second widget takes a row of its
  // own: the widest of the two rows is the least width.
  int width = items_.isEmpty() ? 0 : items_[0]->minimumSize().width();
  if (items_.size() == 2) {
    const int indent = options_.placement == Second::kFollowsFirst ? options_.wrap_indent : 0;
    width = std::max(width, indent + items_[1]->minimumSize().width());
  }
  // The height is that of a single row; the extra height of a wrapped layout comes from
  // heightForWidth() alone.
  return {width + horizontal_margins(), row_height_of(items_) + vertical_margins()};
}

int WrappingRowLayout::heightForWidth(int width) const {
  const int inner = width - horizontal_margins();
  if (items_.size() < 2 || fits_one_row(inner)) return row_height_of(items_) + vertical_margins();
  // With rows of 24, a row spacing of 4 and no margins, this gives 24 + 4 + 24 = 52.
  return row_height_of({items_[0]}) + options_.row_spacing + row_height_of({items_[1]}) + vertical_margins();
}

void WrappingRowLayout::setGeometry(const QRect& rect) {
  // Must come first: it stores the rectangle from which contentsRect() is computed.
  QLayout::setGeometry(rect);
  if (items_.isEmpty()) return;
  const QRect inner = contentsRect();
  QLayoutItem* first = items_[0];
  if (items_.size() < 2) {
    first->setGeometry(QRect(inner.left(), inner.top(), std::min(first->sizeHint().width(), inner.width()),
                             row_height_of(items_)));
    return;
  }
  QLayoutItem* second = items_[1];
  const int hint0 = first->sizeHint().width();
  const int hint1 = second->sizeHint().width();
  // Capped at the preferred width, so that the width an item can give up is never negative.
  const int min0 = std::min(first->minimumSize().width(), hint0);
  const int min1 = std::min(second->minimumSize().width(), hint1);
  wrapped_ = !fits_one_row(inner.width());
  if (!wrapped_) {
    int width0 = hint0;
    int width1 = hint1;
    const int deficit = hint0 + options_.spacing + hint1 - inner.width();
    if (deficit > 0) {
      // Each gives up width in proportion to what it can give.
      const int give0 = hint0 - min0;
      const int give1 = hint1 - min1;
      // With preferred widths 100 and 60, minimums 40 and 40, spacing 10 and 130 pixels, the
      // deficit is 40: the first gives 40 * 60 / 80 = 30 and the second the other 10, so 70 + 10 +
      // 50 fills the row. The second takes the rounding remainder. The product is 64-bit against
      // overflow, and the test avoids a division by zero.
      const int taken0 = give0 + give1 > 0 ? static_cast<int>(static_cast<long long>(deficit) * give0 / (give0 + give1)) : 0;
      width0 = hint0 - taken0;
      width1 = hint1 - (deficit - taken0);
    }
    const int height = row_height_of(items_);
    first->setGeometry(QRect(inner.left(), inner.top(), width0, height));
    // QRect::right() is the last pixel inside, hence the + 1: in a row 200 wide from 0, a width of
    // 50 starts at 150.
    const int x1 = options_.placement == Second::kAtRightEdge ? inner.right() + 1 - width1
                                                              : inner.left() + width0 + options_.spacing;
    second->setGeometry(QRect(x1, inner.top(), width1, height));
    return;
  }
  const int height0 = row_height_of({first});
  first->setGeometry(QRect(inner.left(), inner.top(), std::min(hint0, inner.width()), height0));
  const int top1 = inner.top() + height0 + options_.row_spacing;
  if (options_.placement == Second::kAtRightEdge) {
    const int width1 = std::min(hint1, inner.width());
    second->setGeometry(QRect(inner.right() + 1 - width1, top1, width1, row_height_of({second})));
  } else {
    // An indent wider than the row leaves a width of 0, not a negative one.
    const int room = std::max(0, inner.width() - options_.wrap_indent);
    second->setGeometry(
        QRect(inner.left() + options_.wrap_indent, top1, std::min(hint1, room), row_height_of({second})));
  }
}

}  // namespace zelo::ui::window
