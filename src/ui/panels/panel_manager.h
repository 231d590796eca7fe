#pragma once
// The bottom area of the editor column: a flat dark notebook with the tabs
// Problems, Output and Debug, each with its count in the label
// ("Output (3)").
//
// Problems lists the rows of two buckets (ProblemBuckets: the diagnostics
// pipeline's rows, replaced on each publication, then runtime rows). While
// a check runs the empty list says "Checking…", not "No problems."; rows
// found in text edited since carry one line above them, "From the last
// check — edited since". A row
// opens its file at its line on a double-click; its "Send" button and the
// menu item "Send to AI Chat" put a request about it into the chat input
// without sending it. The menu's Clear hides the rows until the next
// diagnostics publication and says so in the empty list.
//
// Output and Debug are read-only consoles. add_output and
// add_debug_message may be called from any thread: the text goes into a
// locked queue that the UI thread drains every 50 ms (at once after a call
// on the UI thread), joining consecutive lines into one insertion and
// yielding after a small time budget, so a flood never holds the UI thread;
// a console the user cannot see gets a smaller budget per poll until shown.
// After shutdown() queued and later lines are dropped.
//
// Everything else runs on the UI thread. The buckets are shared with the
// model's turn, which reads them on its worker (problem_buckets()).
#include <QFrame>
#include <QPointer>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/common/ui_scheduler.h"
#include "core/diagnostics/problem_buckets.h"
#include "ui/panels/panel_seams.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QTabWidget;

namespace zelo::ui::panels {

class ProblemsModel;
class ProblemsView;
class ProblemRowDelegate;

// What the Problems rows need of the window (UI thread).
struct ProblemActions {
  // Opens the file with the caret at the line.
  std::function<void(const QString& file, int line)> open_file_at;
  // The file as stored on disk; none when it cannot be read.
  std::function<std::optional<QString>(const QString& path)> read_file;
  // Puts the text into the chat input without sending it.
  std::function<void(const QString& text)> fill_chat_input;
  // The open project's folder (none without a project): a sent row names
  // its file relative to it.
  std::function<std::optional<QString>()> project_root;
};

// One tab of the notebook, or a side panel.
struct Panel {
  QString name;
  QString icon;
  QWidget* widget = nullptr;
  bool visible = true;
  QString position = QStringLiteral("bottom");  // "bottom", "left" or "right"
  QString shortcut;
  std::function<void()> toggle_command;
};

class PanelManager final : public QFrame, public BottomPanels {
  Q_OBJECT
 public:
  static constexpr int kPollMs = 50;
  static constexpr qsizetype kChunkChars = 32 * 1024;
  static constexpr std::chrono::milliseconds kSliceBudget{15};
  // A console the user cannot see (its tab not current, the area hidden)
  // fills at a slower pace, one chunk per poll: a flood it shares with the
  // terminal panel must not take the UI thread from what is on screen. It
  // catches up at full speed once shown; nothing is dropped or reordered.
  static constexpr std::chrono::milliseconds kHiddenSliceBudget{0};

  // Built into `host` (which gets a layout holding it). The queue's drains
  // are scheduled on `scheduler` (the window's timers). `buckets` are the
  // problem lists to show (new ones when null).
  PanelManager(QWidget* host, std::shared_ptr<common::UiScheduler> scheduler, ProblemActions actions = {},
               std::shared_ptr<diagnostics::ProblemBuckets> buckets = nullptr);
  ~PanelManager() override;

  // --- BottomPanels ---
  void add_output(const QString& text) override;
  void clear_output() override;
  void add_problem(const QString& severity, const QString& message, const QString& file = QString(), int line = 0,
                   const QString& source = QStringLiteral("runtime")) override;
  void clear_problems() override;
  // Any thread.
  QString get_problems_for_ai(int max_items = 20) const override;
  void remove_problems_for_file(const QString& path) override;
  void remove_problems_for_directory(const QString& path) override;
  void shutdown() override;

  // --- Problems ---
  void set_diagnostics(const diagnostics::ProblemList& rows);
  // What the diagnostics pipeline says of its rows: a check runs; the rows
  // were found in text edited since.
  void set_diagnostics_state(bool checking, bool edited_since);
  // The line above the rows (null before the panel is built).
  QLabel* stale_note() const { return stale_note_; }
  void clear_runtime_problems();
  // Drops the rows of files that no longer exist on disk.
  void remove_problems_of_missing_files();
  // The menu's Clear: empties the list until the next publication or row,
  // which the empty list tells ("No problems." would say the file has
  // none).
  void hide_problems_until_next_check();
  // The rows as drawn.
  diagnostics::ProblemList problems() const;
  std::shared_ptr<const diagnostics::ProblemBuckets> problem_buckets() const { return buckets_; }
  // Puts the request about `entry` into the chat input.
  void _send_problem_entry_to_chat(const diagnostics::ProblemEntry& entry);
  // Double-click: opens a row with a file and a line above 0.
  void open_problem(const QModelIndex& index);
  // The Problems menu for a right-click at `pos` of the list's viewport
  // (built anew each time; shown by the caller or the right-click).
  QMenu* build_problems_menu(const QPoint& pos);

  // --- Debug ---
  // Appends "[{level}] {message}"; any thread.
  void add_debug_message(const QString& message, const QString& level = QStringLiteral("INFO"));
  void clear_debug();
  // The Output / Debug menu for the current selection (built anew).
  QMenu* build_console_menu(const QString& panel_id);

  // --- tabs ---
  void _set_tab_count(const QString& panel_id, int count);
  int tab_count(const QString& panel_id) const;
  // The tab's label as shown; empty for an unknown id.
  QString tab_text(const QString& panel_id) const;
  // The counts follow every change already.
  void update_tab_counts() {}
  // One drain of the queue (what the poll runs).
  void _poll_ui_queue();

  // --- registry ---
  void register_panel(const QString& panel_id, const panels::Panel& panel);
  void toggle_panel(const QString& panel_id);
  void show_panel(const QString& panel_id);
  void hide_panel(const QString& panel_id);
  bool is_panel_visible(const QString& panel_id) const;
  bool is_panel_visible(const QWidget* widget) const;
  std::optional<panels::Panel> get_panel(const QString& panel_id) const;
  std::map<QString, panels::Panel> get_visible_panels() const;
  void hide_all_panels();
  void show_only_panel(const QString& panel_id);

  QTabWidget* bottom_notebook = nullptr;
  ProblemsView* problems_view = nullptr;
  QPlainTextEdit* output_view = nullptr;
  QPlainTextEdit* debug_view = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Console {
    QPlainTextEdit* view = nullptr;
    QString placeholder;
    bool placeholder_showing = true;
  };
  struct Item {
    QString panel_id;
    QString text;
  };

  void setup_default_panels();
  QWidget* make_tab(const QString& panel_id, QWidget* content);
  QPlainTextEdit* make_console(const QString& panel_id, const QString& placeholder);
  void enqueue(const QString& panel_id, const QString& text);
  void schedule_poll(int delay_ms);
  bool console_shown(const QString& panel_id) const;
  void reset_console(const QString& panel_id);
  void append_to_console(const QString& panel_id, const QString& text, int lines);
  void _render_problems();
  // "Checking…" while a check runs, else "No problems.".
  QString empty_text() const;
  int tab_index(const QString& panel_id) const;

  std::shared_ptr<common::UiScheduler> scheduler_;
  ProblemActions actions_;
  std::shared_ptr<diagnostics::ProblemBuckets> buckets_;
  ProblemsModel* problems_model_ = nullptr;
  ProblemRowDelegate* delegate_ = nullptr;
  QLabel* stale_note_ = nullptr;
  bool checking_ = false;
  bool edited_since_ = false;
  std::optional<diagnostics::ProblemEntry> _problem_selected_entry;
  std::map<QString, Console> consoles_;
  std::map<QString, QString> base_texts_;
  std::map<QString, QWidget*> tab_frames_;
  std::map<QString, int> _tab_counts;
  std::map<QString, panels::Panel> panels_;
  std::optional<QString> active_panel_;

  // The queue other threads feed; items taken but not yet shown wait in the
  // backlog while a drain has spent its time budget.
  mutable std::mutex queue_mutex_;
  std::deque<Item> queue_;
  bool shutdown_requested_ = false;
  std::deque<Item> backlog_;
  std::optional<common::UiScheduler::TimerId> poll_id_;
  bool poll_is_immediate_ = false;
  QPointer<QMenu> menu_;
};

}  // namespace zelo::ui::panels
