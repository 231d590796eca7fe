#pragma once
// The todo list at the top of the chat column: a one-line header with the
// progress ("{done}/{total} Tasks done") and an expand button, and, when
// expanded, the plan's title, a progress bar and one row per task; the
// first open task is marked as the current one.
//
// A view of the chat's TodoListModel: the list lives in core, this draws
// snapshots of it. The operations that change the list pass to the model;
// every change schedules one render at the next idle moment of the UI loop,
// so a burst of changes is drawn once. The widget keeps no file.
//
// UI thread only. No operation throws: failures are logged and the widget
// keeps what it showed.
#include <QFrame>
#include <QPointer>
#include <optional>
#include <vector>

#include "core/tracking/todo_list.h"

class QLabel;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace zelo::common {
class UiScheduler;
}
namespace zelo::tracking {
class TodoListModel;
}

namespace zelo::ui::panels {

class TodoListWidget final : public QFrame {
 public:
  static constexpr int kCollapsedHeight = 35;
  static constexpr int kExpandedHeight = 250;

  // `scheduler` runs the idle render (null: a zero-delay Qt timer). Starts
  // collapsed and draws what the model holds.
  TodoListWidget(tracking::TodoListModel& model, common::UiScheduler* scheduler, QWidget* parent = nullptr);
  ~TodoListWidget() override;

  // A new list from the model's plan: plain open tasks and done entries.
  void update_todo_list_from_ai(const QString& title, const std::vector<tracking::TodoTaskEntry>& tasks);
  // Marks the item with this id done; nothing for an unknown id or no list.
  void mark_task_completed(const QString& task_id);
  void clear_todo_list();
  // Schedules one render; calls while one is pending add nothing.
  void update_display();
  void refresh_data() { update_display(); }
  void toggle_expand();
  // Cancels a pending render and removes the rows and the widget.
  void safe_destroy();
  // The list is saved with the session, not here.
  void load_todo_data() {}
  void save_todo_data() {}

  std::optional<tracking::TodoList> current_list() const;
  bool is_expanded() const { return expanded_; }
  // Never turned on here; the window's refresh hook skips while it is off.
  bool auto_load = false;

  // What is drawn, for the window and its tests.
  QString progress_text() const;
  QString title_text() const;
  int progress_value() const;  // 0 to 1000
  struct RowView {
    QString symbol;
    QString symbol_color;
    QString text;
    QString text_color;
  };
  std::vector<RowView> rows() const;
  int render_count() const { return render_count_; }
  bool render_pending() const { return render_pending_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void render();
  void clear_rows();
  void add_row(const tracking::TodoItem& item, bool is_current);

  tracking::TodoListModel& model_;
  common::UiScheduler* scheduler_;
  bool expanded_ = false;
  bool render_pending_ = false;
  uint64_t pending_timer_ = 0;
  int render_count_ = 0;

  QWidget* header_ = nullptr;
  QLabel* progress_label_ = nullptr;
  QToolButton* expand_button_ = nullptr;
  QFrame* content_ = nullptr;
  QLabel* title_label_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* rows_host_ = nullptr;
  QVBoxLayout* rows_layout_ = nullptr;
  std::vector<QPointer<QFrame>> row_frames_;
  // Guards the idle render against the widget's destruction.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zelo::ui::panels
