/*
 * Sets up the problem list's behaviour, draws its text when it is empty and copies selected rows.
 * The copy chord is claimed in event() and carried out in keyPressEvent(), so both test it with
 * the same helper.
 */
#include "ui/panels/problems_view.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>

namespace zelo::ui::panels {

ProblemsView::ProblemsView(QWidget* parent) : QListView(parent) {
  setMouseTracking(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Rows differ in height with the lines of their message, so each must be measured.
  setUniformItemSizes(false);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setFocusPolicy(Qt::ClickFocus);
}

void ProblemsView::set_placeholder(const QString& text) {
  if (placeholder_ == text) return;
  placeholder_ = text;
  viewport()->update();
}

QString ProblemsView::selected_text() const {
  QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
  // Qt gives selected rows in no fixed order, so they are sorted to read as in the list.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList parts;
  for (const QModelIndex& row : rows) parts << row.data(Qt::DisplayRole).toString();
  return parts.join(QStringLiteral("\n\n"));
}

void ProblemsView::copy_selection() const {
  const QString text = selected_text();
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

namespace {

bool is_copy_chord(const QKeyEvent* key) {
  // Shift and the keypad flag are ignored, while Alt or Meta next to Ctrl makes it a different
  // chord.
  return key->key() == Qt::Key_C && (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) == Qt::ControlModifier;
}

}  // namespace

bool ProblemsView::event(QEvent* event) {
  // Ctrl+C is the list's own here, never the window's Copy.
  if (event->type() == QEvent::ShortcutOverride && is_copy_chord(static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QListView::event(event);
}

// With no model or no rows the base painting is skipped and the placeholder is drawn, wrapped, 4
// pixels in from the sides.
void ProblemsView::paintEvent(QPaintEvent* event) {
  if (model() && model()->rowCount() > 0) {
    QListView::paintEvent(event);
    return;
  }
  QPainter painter(viewport());
  painter.setPen(QColor(QStringLiteral("#cccccc")));
  painter.setFont(font());
  painter.drawText(viewport()->rect().adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, placeholder_);
}

void ProblemsView::keyPressEvent(QKeyEvent* event) {
  if (is_copy_chord(event)) {
    copy_selection();
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

}  // namespace zelo::ui::panels
