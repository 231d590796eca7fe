#pragma once
// The terminal panel of the left column: a header (Terminal, Start, Stop,
// Clear), the read-only output box, the command entry with Execute, and the
// approval bar that shows a model command waiting for the user.
//
// The panel is a view: commands typed here (Return or Execute) and its
// buttons go to the terminal controller, which owns the rules (repeat
// guard, echo, one sender, the shell's life). What the panel shows arrives
// through its UI queue (TerminalUiQueue), which any thread may feed; the
// UI thread drains it every 50 ms, and at once when a message arrives while
// the queue was empty. A drain joins consecutive appends into one insertion
// and stops after a small time budget, coming back at once while messages
// remain, so a command that prints millions of lines never holds the UI
// thread for long (keys, the Stop button and typed commands are served
// between slices) and nothing is dropped or reordered.
//
// The approval bar shows the command in full: wrapped anywhere, never
// elided, control and invisible characters made visible, so what the user
// approves is what runs. Approve and Reject go to the engine's pending list
// (PendingApprovalPort); without one they do nothing.
//
// UI thread only, except the queue it hands out. After shutdown() nothing is
// drawn any more.
#include <QFrame>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

#include "core/common/clock.h"
#include "core/common/ui_scheduler.h"
#include "core/terminal/terminal_ui_queue.h"
#include "ui/panels/panel_seams.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;

namespace zelo::terminal {
class PendingApprovalPort;
class TerminalController;
}

namespace zelo::ui::panels {

class TerminalPanel final : public QFrame, public TerminalView {
  Q_OBJECT
 public:
  // Characters handed to the output box in one insertion, and the time after
  // which a drain yields.
  static constexpr qsizetype kChunkChars = 32 * 1024;
  static constexpr std::chrono::milliseconds kSliceBudget{15};
  static constexpr int kPollMs = 50;

  // Drains are scheduled on `scheduler` (the window's timers); the time
  // budget is measured on `clock`.
  TerminalPanel(QWidget* parent, std::shared_ptr<common::UiScheduler> scheduler,
                const common::Clock& clock = common::system_clock());
  ~TerminalPanel() override;

  // The controller the entry and the buttons reach (not owned; it outlives
  // the panel or is unset first).
  void set_controller(terminal::TerminalController* controller) { controller_ = controller; }
  // The engine's pending list; none makes Approve and Reject do nothing.
  void set_pending_approvals(std::shared_ptr<terminal::PendingApprovalPort> approvals);
  // The queue other threads feed (shared, so it outlives the widget).
  std::shared_ptr<terminal::TerminalUiQueue> ui_queue() const { return queue_; }

  // TerminalView: queued like every append.
  void append_output(const QString& text, const QString& kind) override;
  void clear_output() override;
  // Stops drawing for good: queued and later messages are dropped, the poll
  // is cancelled.
  void shutdown() override;

  // --- the shell's lines ---
  // Points the shell's line callbacks at this panel, through the controller
  // while it has a shell: lines as output, error lines as errors. False
  // without a controller or shell. The window routes the shell's lines
  // itself (the controller's panel and the output sink), so nothing in it
  // calls this.
  bool setup_callbacks();
  // One line of the shell without its line end; any thread.
  void on_terminal_output(const QString& text);
  void on_terminal_error(const QString& text);
  // Does nothing: the box has no colours by type, the prefix shows it.
  void configure_tags() {}
  bool is_shut_down() const { return shut_down_; }

  // --- the command entry ---
  QString get_command_text() const;
  bool set_command_text(const QString& text);
  bool clear_command_text() { return set_command_text(QString()); }
  void focus_terminal();
  bool configure_selection_colors();
  // Hands `command` (the entry's text when blank) to the controller; the
  // entry is emptied when its text was accepted. False when nothing was
  // accepted.
  bool execute_command(const QString& command = QString());

  // --- the approval bar ---
  void approve_command();
  void reject_command();
  std::optional<QString> current_pending_command() const { return current_pending_command_; }
  bool approval_bar_visible() const;
  // The bar's command line as shown ("Command: ..."), for tests.
  QString approval_command_text() const;

  // The running state last set ("Terminal online" / "Terminal offline");
  // the panel has no label for it.
  bool running_state() const { return running_; }
  // The output box's whole text.
  QString output_text() const;

  // One drain of the UI queue (what the poll runs): messages handled in
  // order until the queue is empty or the time budget is spent; the next
  // drain is scheduled at once while messages remain, else in 50 ms.
  void _poll_output_queue();

  QLabel* title_label = nullptr;
  QPushButton* start_btn = nullptr;
  QPushButton* stop_btn = nullptr;
  QPushButton* clear_btn = nullptr;
  QPlainTextEdit* output_box = nullptr;
  QLineEdit* command_entry = nullptr;
  QPushButton* execute_btn = nullptr;
  QFrame* approval_bar = nullptr;
  QLabel* approval_title = nullptr;
  QTextEdit* approval_command = nullptr;
  QPushButton* approve_btn = nullptr;
  QPushButton* reject_btn = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build_approval_bar();
  void schedule_poll(int delay_ms);
  // A message went into the empty queue: drain now unless a poll is due at
  // once anyway.
  void wake();
  void handle(terminal::TerminalUiQueue::Message& message, bool& inserted);
  void show_approval(const QString& command);
  void hide_approval();
  void fit_approval_height();

  std::shared_ptr<common::UiScheduler> scheduler_;
  const common::Clock& clock_;
  std::shared_ptr<terminal::TerminalUiQueue> queue_ = std::make_shared<terminal::TerminalUiQueue>();
  terminal::TerminalController* controller_ = nullptr;
  std::shared_ptr<terminal::PendingApprovalPort> approvals_;
  std::optional<common::UiScheduler::TimerId> poll_id_;
  bool poll_soon_ = false;  // the scheduled poll is due at once
  // The last poll found no message: the next one is shown at once; while
  // output keeps coming, the polls take it in chunks.
  bool quiet_ = true;
  // Lives as long as the panel: the queue's wake-up (set on the putting
  // thread) reaches the panel only while it exists.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::optional<QString> current_pending_command_;
  bool shut_down_ = false;
  bool running_ = false;
};

}  // namespace zelo::ui::panels
