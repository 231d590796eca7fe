/*
 * Lays out, paints and hit-tests the two-part text of a problem row together with its inline Send
 * button. The text comes from the shared problem text helpers, and the row itself is looked up in
 * ProblemsModel through the index. Size, painting and button position are each worked out afresh
 * from the option's font and the head lines, so their line height and padding must stay in step or
 * the button is drawn in one place and clicked in another. Mouse events reach the delegate through
 * the view, which update the hover state and turn a left release on the button into a signal.
 */
#include "ui/panels/problem_row_delegate.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "core/diagnostics/problem_text.h"
#include "ui/panels/problems_model.h"

namespace zelo::ui::panels {

namespace {

// Horizontal text inset in pixels. The size hint, the drawn text and the button position use the
// same value, so the button stays aligned with the end of the head text.
constexpr int kPadX = 4;

// Returns null when the index belongs to another kind of model, such as a proxy, or names no row.
// The pointer goes into the model's own list, so it must not be kept across a set_rows().
const diagnostics::ProblemEntry* entry_of(const QModelIndex& index) {
  const auto* model = qobject_cast<const ProblemsModel*>(index.model());
  return model ? model->entry(index) : nullptr;
}

QStringList head_lines(const diagnostics::ProblemEntry& row) {
  return diagnostics::problem_head_text(row).split(QLatin1Char('\n'));
}

QFont button_font() {
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(9);
  return font;
}

}  // namespace

QSize ProblemRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const diagnostics::ProblemEntry* row = entry_of(index);
  if (!row) return QStyledItemDelegate::sizeHint(option, index);
  const QFontMetrics metrics(option.font);
  const QStringList head = head_lines(*row);
  int width = 0;
  for (const QString& line : head) width = std::max(width, metrics.horizontalAdvance(line));
  const QString file = diagnostics::problem_file_text(*row);
  width = std::max(width, metrics.horizontalAdvance(file));
  // Room for the button is added to the widest line, not just to the head line it follows, so the
  // hint can be wider than the content needs.
  if (diagnostics::problem_has_send_button(*row)) width += metrics.horizontalAdvance(QStringLiteral("   ")) + kButtonWidth;
  // Head lines, the file line, then one empty line.
  const int lines = static_cast<int>(head.size()) + (file.isEmpty() ? 0 : 1) + 1;
  // A one-line head needs lines tall enough for the button: with a line spacing of 15 the height
  // is max(15, 18 + 2) = 20, so a row with a file takes 3 * 20 = 60 pixels. Longer heads keep the
  // plain spacing. send_button_rect() and paint() repeat this expression and must change with it.
  const int line_height = std::max(metrics.lineSpacing(), head.size() == 1 ? kButtonHeight + 2 : 0);
  return {width + 2 * kPadX, lines * line_height};
}

QRect ProblemRowDelegate::send_button_rect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const diagnostics::ProblemEntry* row = entry_of(index);
  if (!row || !diagnostics::problem_has_send_button(*row)) return {};
  const QFontMetrics metrics(option.font);
  const QStringList head = head_lines(*row);
  const int line_height = std::max(metrics.lineSpacing(), head.size() == 1 ? kButtonHeight + 2 : 0);
  // After the last head line, three spaces on, as a word of the text.
  const int x = option.rect.left() + kPadX + metrics.horizontalAdvance(head.last() + QStringLiteral("   "));
  const int line_top = option.rect.top() + (static_cast<int>(head.size()) - 1) * line_height;
  // Centres the button on the last head line. For a line height of 20 the offset is (20 - 18) / 2
  // = 1 pixel; for a line of 15 it is -3 / 2, which truncates to -1, so the button starts just
  // above the line.
  return {x, line_top + (line_height - kButtonHeight) / 2, kButtonWidth, kButtonHeight};
}

void ProblemRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const diagnostics::ProblemEntry* row = entry_of(index);
  if (!row) return;
  painter->save();
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) painter->fillRect(option.rect, QColor(QStringLiteral("#555555")));
  painter->setFont(option.font);
  painter->setPen(QColor(selected ? QStringLiteral("#ffffff") : QStringLiteral("#cccccc")));
  const QFontMetrics metrics(option.font);
  const QStringList head = head_lines(*row);
  const int line_height = std::max(metrics.lineSpacing(), head.size() == 1 ? kButtonHeight + 2 : 0);
  int top = option.rect.top();
  // Draws one line and moves `top` down by the shared line height, so the calls must come in
  // display order.
  const auto draw_line = [&](const QString& text) {
    painter->drawText(QRect(option.rect.left() + kPadX, top, option.rect.width() - kPadX, line_height),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    top += line_height;
  };
  for (const QString& line : head) draw_line(line);
  const QString file = diagnostics::problem_file_text(*row);
  if (!file.isEmpty()) draw_line(file);

  const QRect button = send_button_rect(option, index);
  if (!button.isNull()) {
    const bool hover = hovered_ == index;
    QPainterPath path;
    path.addRoundedRect(button, 4, 4);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, QColor(hover ? QStringLiteral("#666666") : QStringLiteral("#555555")));
    painter->setPen(QColor(QStringLiteral("#ffffff")));
    painter->setFont(button_font());
    painter->drawText(button, Qt::AlignCenter, QStringLiteral("Send"));
  }
  painter->restore();
}

// Tracks the hovered button and handles its clicks before the default handling sees them. Events
// elsewhere on the row go on to the base class.
bool ProblemRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
  const auto type = event->type();
  if (type == QEvent::MouseMove || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
      type == QEvent::MouseButtonDblClick) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const bool on_button = send_button_rect(option, index).contains(mouse->pos());
    // A persistent index follows its row when the model changes and turns invalid on a reset, so
    // the hover cannot stick to a row that has been replaced.
    const QPersistentModelIndex hovered = on_button ? QPersistentModelIndex(index) : QPersistentModelIndex();
    if (hovered != hovered_) {
      hovered_ = hovered;
      if (auto* view = qobject_cast<QAbstractItemView*>(parent())) view->viewport()->update();
    }
    if (on_button && mouse->button() == Qt::LeftButton) {
      // Press and double-click on the button are swallowed without a signal, so one click sends
      // one request, on its release. A plain move has no button set and falls through.
      if (type == QEvent::MouseButtonRelease) Q_EMIT send_requested(index);
      // The button's own clicks never select or open the row.
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace zelo::ui::panels
