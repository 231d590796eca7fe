#pragma once
// Lays out two widgets on one row, or on two rows when the row is too narrow
// for both: the toolbar's left and right groups, the chat input footer's
// mode and model labels.
//
// On one row the first widget starts at the left edge and the second either
// follows it after `spacing` or stands at the right edge. Where the row has
// room both get their preferred widths; on a narrower row each gives up
// width towards its minimum in proportion to what it can give (unless the
// options keep them at their preferred widths). When the two minimum widths
// (with the spacing) do not fit, the second widget moves to a
// row of its own below the first, starting `wrap_indent` from the left edge
// (or at the right edge). A row is `row_height` tall, or, with 0, as tall as
// the preferred height of what it holds; the height a width needs is the
// layout's height-for-width, so the owner grows by a row when it wraps.
// UI thread only.
#include <QLayout>
#include <QList>

namespace zelo::ui::window {

class WrappingRowLayout final : public QLayout {
 public:
  enum class Second { kFollowsFirst, kAtRightEdge };
  struct Options {
    Second placement = Second::kFollowsFirst;
    int spacing = 0;      // between the two on one row
    int row_height = 0;   // 0: the preferred height of the row's widgets
    int row_spacing = 0;  // between the two rows
    int wrap_indent = 0;  // left edge of the second row (kFollowsFirst)
    // Whether the two may give up width on one row (down to their
    // minimums) before the second wraps; false: they stay on one row only
    // at their preferred widths, and the second gives up width only on a
    // row of its own.
    bool shrink_before_wrapping = true;
  };

  // Lays out `first` and `second` in `parent`, which takes the layout.
  WrappingRowLayout(QWidget* parent, QWidget* first, QWidget* second, Options options);
  ~WrappingRowLayout() override;

  // Whether the last geometry put the second widget on a row of its own.
  bool wrapped() const { return wrapped_; }

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Whether both fit side by side in `inner` pixels (margins removed).
  bool fits_one_row(int inner) const;
  int row_height_of(const QList<QLayoutItem*>& row) const;
  int horizontal_margins() const;
  int vertical_margins() const;

  QList<QLayoutItem*> items_;
  Options options_;
  bool wrapped_ = false;
};

}  // namespace zelo::ui::window
