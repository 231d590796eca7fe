#pragma once
// The editor's line-number gutter: a strip beside the text view that shows
// the numbers of the lines the view displays, and only those, so its cost
// does not grow with the file.
//
// Numbers are drawn in #858585 (Consolas 10, the monospace font), their top
// right corner at x 35 and at the top of their line (a number wider than
// that is moved right just enough to show whole). The strip is 40 px wide,
// 50 px from 100 lines and 60 px from 1000 lines; it follows the view's
// line count and redraws whenever the view scrolls or repaints. UI thread
// only.
#include <QPointer>
#include <QWidget>
#include <vector>

class QPlainTextEdit;

namespace zelo::ui::editor {

class LineNumbers final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kNumberRight = 35;

  // `text_widget` may be null: the gutter then draws nothing.
  LineNumbers(QWidget* parent, QPlainTextEdit* text_widget);

  // The gutter width for a file of `lines` lines.
  static int width_for_lines(int lines);
  void set_width(int lines);
  // Draws the visible numbers again; without a text view, nothing.
  void redraw();

  QPlainTextEdit* text_widget() const;

  // One number as the gutter draws it: the line number, the top of its
  // line in this widget and the x of its right edge.
  struct Number {
    int line;
    int top;
    int right;
  };
  // The numbers of the lines the view displays now, top to bottom.
  std::vector<Number> visible_numbers() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The view's viewport top, in this widget's coordinates.
  int viewport_offset() const;

  QPointer<QPlainTextEdit> text_;
};

}  // namespace zelo::ui::editor
