/*
 * Shows completion items in a reusable list window and lets the editor's key events drive it.
 * show_completions stores the items, then fills and places the window; eventFilter turns keys into
 * selection moves, an accept or a hide. selected_index_ indexes completions_ and follows the
 * list's current row from both sides, through select_row and through the list's signal. destroy is
 * final: later shows are ignored.
 */
#include "ui/editor/completion_popup.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace zelo::ui::editor {

using assist::autocomplete::CompletionItem;

namespace {

// The list's border, around the rows.
constexpr int kBorder = 1;

}  // namespace

CompletionPopup::CompletionPopup(QWidget* parent, QPlainTextEdit* editor,
                                 std::shared_ptr<common::UiScheduler> scheduler)
    : parent_(parent), editor_(editor), scheduler_(std::move(scheduler)) {
  if (editor_) editor_->installEventFilter(this);
}

// destroy cancels a pending hide while the scheduler is still held, and dropping alive_ leaves a
// late callback nothing to lock.
CompletionPopup::~CompletionPopup() {
  destroy();
  alive_.reset();
}

// Three rows take 62 pixels with the border. On a 1920 by 1080 area at the origin, a cursor box at
// x 1800 puts the list at 1610. One at y 1000 with ten items (162 high) would end at 1182, so the
// list goes up to 828.
QRect CompletionPopup::popup_geometry(const QRect& cursor_box, int item_count, const QRect& screen) {
  const int height = kRowHeight * std::min(kMaxRows, std::max(item_count, 0)) + 2 * kBorder;
  int x = cursor_box.x();
  int y = cursor_box.y() + kRowHeight;
  // QRect's right() and bottom() are one less than these sums, so the edges are computed by hand.
  const int screen_right = screen.x() + screen.width();
  const int screen_bottom = screen.y() + screen.height();
  if (x + kWidth > screen_right) x = screen_right - (kWidth + 10);
  if (y + height > screen_bottom) y = cursor_box.y() - height - 10;
  return {x, y, kWidth, height};
}

void CompletionPopup::build_window() {
  popup_ = new QWidget(parent_, Qt::ToolTip | Qt::FramelessWindowHint);
  popup_->setObjectName(QStringLiteral("completion_popup"));
  popup_->setAttribute(Qt::WA_ShowWithoutActivating);
  popup_->setFocusPolicy(Qt::NoFocus);
  popup_->setStyleSheet(QStringLiteral("QWidget#completion_popup { background: #2b2b2b; }"));
  auto* layout = new QVBoxLayout(popup_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  listbox_ = new QListWidget(popup_);
  listbox_->setObjectName(QStringLiteral("completion_list"));
  listbox_->setFocusPolicy(Qt::NoFocus);
  listbox_->setFont(QFont(QStringLiteral("Consolas"), 10));
  listbox_->setUniformItemSizes(true);
  listbox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listbox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listbox_->setSelectionMode(QAbstractItemView::SingleSelection);
  // A scroll area asks for about seventy pixels at least, which would keep
  // a list of one or two rows from shrinking to its rows.
  listbox_->setMinimumSize(1, 1);
  listbox_->setStyleSheet(QStringLiteral(
      "QListWidget#completion_list { background: #2b2b2b; color: #ffffff; border: 1px solid #454545;"
      " outline: none; padding: 0; }"
      "QListWidget#completion_list::item { height: 20px; padding: 0 4px; border: none; }"
      "QListWidget#completion_list::item:selected { background: #0078d4; color: #ffffff; }"));
  layout->addWidget(listbox_);
  connect(listbox_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Clearing the list can report row -1, which is skipped so that selected_index_ stays a usable
    // index.
    if (row >= 0) selected_index_ = row;
  });
  connect(listbox_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { accept_selected(); });
}

void CompletionPopup::show_completions(const std::vector<CompletionItem>& items, const QRect& cursor_box) {
  if (items.empty()) {
    hide();
    return;
  }
  if (destroyed_) return;
  completions_ = items;
  selected_index_ = 0;
  if (!popup_) build_window();
  listbox_->clear();
  for (const CompletionItem& item : completions_) {
    // The constructor adds the row to listbox_, which owns it and deletes it on the next clear().
    auto* row = new QListWidgetItem(item.display_text, listbox_);
    row->setSizeHint(QSize(0, kRowHeight));
  }
  select_row(0);
  QScreen* screen = QGuiApplication::screenAt(cursor_box.center());
  // A cursor outside every screen falls back to the editor's screen, then to the primary one. With
  // no screen at all, the area is about a million pixels each way, so ordinary positions are left
  // as they are.
  if (!screen && editor_) screen = editor_->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
  popup_->setGeometry(popup_geometry(cursor_box, static_cast<int>(completions_.size()), area));
  popup_->show();
  popup_->raise();
  is_visible_ = true;
}

void CompletionPopup::hide() {
  // A hide still waiting from an earlier focus loss is dropped, or it could close a list shown
  // again in the meantime.
  if (focus_out_hide_) {
    scheduler_->cancel(*focus_out_hide_);
    focus_out_hide_.reset();
  }
  if (popup_) popup_->hide();
  is_visible_ = false;
}

void CompletionPopup::destroy() {
  if (destroyed_) return;
  hide();
  destroyed_ = true;
  if (editor_) editor_->removeEventFilter(this);
  // Deleting the window deletes its child list too. popup_ clears itself as a QPointer, but
  // listbox_ is a plain pointer and must be set to null.
  delete popup_.data();
  listbox_ = nullptr;
  completions_.clear();
}

void CompletionPopup::set_accept_handler(std::function<void(const CompletionItem&)> handler) {
  on_accept_ = std::move(handler);
}

void CompletionPopup::select_row(int row) {
  // Set even when there is no list yet. With one, setCurrentRow may signal the same row back,
  // which changes nothing.
  selected_index_ = row;
  if (!listbox_) return;
  listbox_->setCurrentRow(row);
  if (QListWidgetItem* item = listbox_->item(row)) listbox_->scrollToItem(item);
}

void CompletionPopup::move_selection(int delta) {
  const int row = selected_index_ + delta;
  if (row < 0 || row >= static_cast<int>(completions_.size())) return;
  select_row(row);
}

void CompletionPopup::accept_selected() {
  if (completions_.empty() || selected_index_ < 0 || selected_index_ >= static_cast<int>(completions_.size())) {
    return;
  }
  // Copied because the handler may refill or destroy the list, which would leave a reference into
  // completions_ dangling.
  const CompletionItem item = completions_[static_cast<size_t>(selected_index_)];
  if (on_accept_) on_accept_(item);
}

bool CompletionPopup::eventFilter(QObject* watched, QEvent* event) {
  if (destroyed_ || watched != editor_) return false;
  if (event->type() == QEvent::FocusOut) {
    // Another focus loss restarts the wait, so at most one hide is pending. The callback clears
    // the id before calling hide, which would otherwise cancel a timer that has already fired.
    if (focus_out_hide_) scheduler_->cancel(*focus_out_hide_);
    focus_out_hide_ = scheduler_->call_later(kFocusOutHideMs, [alive = std::weak_ptr(alive_)] {
      if (auto popup = alive.lock()) {
        (*popup)->focus_out_hide_.reset();
        (*popup)->hide();
      }
    });
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Escape:
      hide();
      return true;
    case Qt::Key_Up:
      // False passes the key on, so with the list hidden the arrows still move the editor's caret.
      if (!is_visible_) return false;
      move_selection(-1);
      return true;
    case Qt::Key_Down:
      if (!is_visible_) return false;
      move_selection(1);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!is_visible_) return false;
      accept_selected();
      return true;
    default:
      return false;
  }
}

}  // namespace zelo::ui::editor
