#pragma once
// Draws one Problems row as the list shows it: the head line "{severity}:
// {message}" (several lines for a message of several lines), a small "Send"
// button after it for rows with a file that are not INFO, the line
// "  File: {file}:{line}" for rows with a file, and an empty line. A click
// on the button asks for the row to be sent to the chat input. UI thread.
#include <QModelIndex>
#include <QStyledItemDelegate>

namespace zelo::ui::panels {

class ProblemRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kButtonWidth = 44;
  static constexpr int kButtonHeight = 18;

  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Where the row's "Send" button is drawn; empty for rows without one.
  QRect send_button_rect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

 Q_SIGNALS:
  void send_requested(const QModelIndex& index);

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  // The row under the pointer whose button is hovered.
  QPersistentModelIndex hovered_;
};

}  // namespace zelo::ui::panels
