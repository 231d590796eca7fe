#pragma once
// The completion list under the editor's cursor: a borderless list window
// (300 wide, 20 px per row, at most 8 rows visible) below the cursor's
// line, or above it where the screen ends, that never takes the focus from
// the editor.
//
// Keys reach it through a filter on the editor: while it is shown, Up and
// Down move the selection (no wrap) and Return accepts; Escape hides it and
// is swallowed whether it is shown or not. Otherwise the editor keeps its
// keys. A click selects a row, a double click accepts; focus leaving the
// editor hides it 100 ms later. Accepting hands the selected item to the
// accept handler (the completion manager replaces the word and hides the
// list).
//
// The window is created on the first show and reused; destroy() removes it
// and ends the filter. UI thread only.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/assist/autocomplete/completion_manager.h"
#include "core/common/ui_scheduler.h"

class QListWidget;
class QPlainTextEdit;
class QWidget;

namespace zelo::ui::editor {

class CompletionPopup final : public QObject, public assist::autocomplete::CompletionListView {
  Q_OBJECT
 public:
  static constexpr int kWidth = 300;
  static constexpr int kRowHeight = 20;
  static constexpr int kMaxRows = 8;
  static constexpr int kFocusOutHideMs = 100;

  // `parent` owns the list window; the filter goes on `editor`.
  CompletionPopup(QWidget* parent, QPlainTextEdit* editor, std::shared_ptr<common::UiScheduler> scheduler);
  ~CompletionPopup() override;

  // Where the list goes for a cursor box (screen coordinates) on a screen
  // area: 300 wide, 20 per row up to 8 rows, one line below the cursor;
  // 310 from the screen's right edge when it would pass it, above the
  // cursor's line when it would pass the bottom.
  static QRect popup_geometry(const QRect& cursor_box, int item_count, const QRect& screen);

  void show_completions(const std::vector<assist::autocomplete::CompletionItem>& items,
                        const QRect& cursor_box) override;
  void hide() override;
  void destroy() override;

  void set_accept_handler(std::function<void(const assist::autocomplete::CompletionItem&)> handler);
  // What a typing trigger would call (kept for a key-release hook; the
  // editor's key release belongs to the window).
  void set_completion_callback(std::function<void()> callback) { on_completion_selected_ = std::move(callback); }

  bool is_visible() const { return is_visible_; }
  int selected_index() const { return selected_index_; }
  const std::vector<assist::autocomplete::CompletionItem>& completions() const { return completions_; }
  // The list window and its list (null before the first show and after
  // destroy()).
  QWidget* popup_window() const { return popup_.data(); }
  QListWidget* listbox() const { return listbox_; }

  // Up and Down; Return or a double click.
  void move_selection(int delta);
  void accept_selected();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_window();
  void select_row(int row);

  QPointer<QWidget> parent_;
  QPointer<QPlainTextEdit> editor_;
  std::shared_ptr<common::UiScheduler> scheduler_;
  QPointer<QWidget> popup_;
  QListWidget* listbox_ = nullptr;
  std::vector<assist::autocomplete::CompletionItem> completions_;
  int selected_index_ = 0;
  bool is_visible_ = false;
  bool destroyed_ = false;
  std::optional<common::UiScheduler::TimerId> focus_out_hide_;
  std::function<void(const assist::autocomplete::CompletionItem&)> on_accept_;
  std::function<void()> on_completion_selected_;
  // Pending timer callbacks check it (UI thread).
  std::shared_ptr<CompletionPopup*> alive_ = std::make_shared<CompletionPopup*>(this);
};

}  // namespace zelo::ui::editor
