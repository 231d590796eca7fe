/*
 * Shows a shell's output and takes commands for it, and asks the user to approve or reject a
 * command that waits. Output, clearing, status and approval requests travel as messages through
 * queue_, which outside threads may fill; the UI thread drains it in _poll_output_queue and
 * applies each message in handle. One poll is kept scheduled through scheduler_, and a wake from
 * the queue runs it early when the panel has been quiet. Typed commands go straight to
 * controller_, while decisions on a waiting command go to approvals_. After shutdown no poll runs
 * or is scheduled.
 */
#include "ui/panels/terminal_panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QResizeEvent>
#include <cmath>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <spdlog/spdlog.h>

#include "core/common/guarded_call.h"
#include "core/logging/qstring_format.h"
#include "core/terminal/pending_approval_port.h"
#include "core/terminal/terminal_controller.h"
#include "ui/panels/widget_access.h"

namespace zelo::ui::panels {

using terminal::TerminalOutputType;
using terminal::TerminalUiQueue;

namespace {

// The panel's own look (the workbench palette: #1e1e1e ground, #cccccc
// text, #333333 hover).
const char* const kPanelStyle = R"(
QFrame#terminal_panel { background: #1e1e1e; }
QLabel#terminal_title { color: #cccccc; }
QPushButton[terminal_button="true"] { background: transparent; color: #cccccc; border: none; border-radius: 3px; padding: 0; }
QPushButton[terminal_button="true"]:hover { background: #333333; }
QPushButton[terminal_button="true"]:pressed { background: #3a3a3a; }
QPlainTextEdit#terminal_output { background: #1e1e1e; color: #cccccc; border: 1px solid #2b2b2b; }
QLineEdit#terminal_entry { background: #1e1e1e; color: #cccccc; border: 1px solid #3c3c3c; border-radius: 3px; padding: 3px 6px; }
QFrame#terminal_approval_bar { background: #252526; border: 1px solid #3c3c3c; border-radius: 4px; }
QLabel#terminal_approval_title { color: orange; background: transparent; border: none; }
QTextEdit#terminal_approval_command { color: #ffffff; background: transparent; border: none; }
QPushButton#terminal_approve_btn { color: #4ec9b0; }
QPushButton#terminal_reject_btn { color: #f44336; }
)";

// Tallest the approval text grows, in text lines; a longer command scrolls inside its box.
constexpr int kApprovalMaxLines = 10;

QFont mono_font() { return QFont(QStringLiteral("Consolas"), 11); }

// The terminal_button property is what the style sheet selects on. NoFocus leaves the keyboard
// focus where it was, so a click on Clear does not take it from the entry.
QPushButton* header_button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setProperty("terminal_button", true);
  button->setFixedSize(40, 20);
  button->setFont(QFont(QStringLiteral("Arial"), 9));
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// Unlike the header's buttons these keep the default focus policy, and their object name lets the
// style sheet give Approve and Reject their own colours.
QPushButton* bar_button(const QString& text, const QString& name, int width, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setProperty("terminal_button", true);
  button->setFixedWidth(width);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// A failure inside fn ends here as a debug log line and the caller carries on. Callers that need
// the outcome set a flag to false first and let fn overwrite it, so a failed call reads as false.
void run_guarded(const char* what, const std::function<void()>& fn) {
  if (const auto error = common::call_guarded(fn)) spdlog::debug("[TERMINAL PANEL] {}: {}", what, *error);
}

// One line of the shell as the box shows it.
void queue_shell_line(terminal::TerminalUiQueue& queue, const QString& line, terminal::TerminalOutputType type) {
  // handle inserts text exactly as queued, so the line break has to be added here: the lines "a"
  // and "b" reach the box as "a\nb\n" rather than "ab".
  queue.append(line + QLatin1Char('\n'), type);
}

}  // namespace

// The order matters: the approval bar must be built before its buttons are connected, and the
// output box and entry must exist before their selection colours are set. Without a scheduler
// nothing polls, and the queue is drained only when _poll_output_queue is called directly.
TerminalPanel::TerminalPanel(QWidget* parent, std::shared_ptr<common::UiScheduler> scheduler,
                             const common::Clock& clock)
    : QFrame(parent), scheduler_(std::move(scheduler)), clock_(clock) {
  setObjectName(QStringLiteral("terminal_panel"));
  setStyleSheet(QString::fromLatin1(kPanelStyle));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);

  // Row 0: the header.
  auto* header = new QHBoxLayout();
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(2);
  title_label = new QLabel(QStringLiteral("Terminal"), this);
  title_label->setObjectName(QStringLiteral("terminal_title"));
  QFont title_font(QStringLiteral("Arial"), 14);
  title_font.setBold(true);
  title_label->setFont(title_font);
  start_btn = header_button(QStringLiteral("Start"), this);
  start_btn->setObjectName(QStringLiteral("terminal_start_btn"));
  stop_btn = header_button(QStringLiteral("Stop"), this);
  stop_btn->setObjectName(QStringLiteral("terminal_stop_btn"));
  clear_btn = header_button(QStringLiteral("Clear"), this);
  clear_btn->setObjectName(QStringLiteral("terminal_clear_btn"));
  header->addWidget(title_label);
  header->addStretch(1);
  header->addWidget(start_btn);
  header->addWidget(stop_btn);
  header->addWidget(clear_btn);
  layout->addLayout(header);

  // Row 1: the output box, taking the spare height.
  output_box = new QPlainTextEdit(this);
  output_box->setObjectName(QStringLiteral("terminal_output"));
  output_box->setReadOnly(true);
  output_box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  output_box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Breaks inside a word when it must, so a long path or hash stays readable without sideways
  // scrolling.
  output_box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  output_box->setFont(mono_font());
  // Without this each inserted chunk would also be kept as an undo step that nobody can use in a
  // read-only box.
  output_box->setUndoRedoEnabled(false);
  layout->addWidget(output_box, 1);

  // Row 2: the entry and Execute.
  auto* input_row = new QHBoxLayout();
  input_row->setContentsMargins(0, 0, 0, 0);
  input_row->setSpacing(4);
  command_entry = new QLineEdit(this);
  command_entry->setObjectName(QStringLiteral("terminal_entry"));
  command_entry->setPlaceholderText(QStringLiteral("Enter command..."));
  command_entry->setFont(mono_font());
  {
    QPalette palette = command_entry->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(0x7a, 0x7a, 0x7a));
    command_entry->setPalette(palette);
  }
  // Lets eventFilter catch Return before the line edit handles it.
  command_entry->installEventFilter(this);
  execute_btn = bar_button(QStringLiteral("Execute"), QStringLiteral("terminal_execute_btn"), 60, this);
  execute_btn->setFixedHeight(26);
  input_row->addWidget(command_entry, 1);
  input_row->addWidget(execute_btn);
  layout->addLayout(input_row);

  // Row 4: the approval bar, hidden until a command waits.
  build_approval_bar();
  layout->addWidget(approval_bar);

  configure_selection_colors();

  connect(start_btn, &QPushButton::clicked, this, [this] {
    if (controller_) run_guarded("start", [this] { controller_->start_terminal(); });
  });
  connect(stop_btn, &QPushButton::clicked, this, [this] {
    if (controller_) run_guarded("stop", [this] { controller_->stop_terminal(); });
  });
  connect(clear_btn, &QPushButton::clicked, this, [this] { clear_output(); });
  connect(execute_btn, &QPushButton::clicked, this, [this] { execute_command(); });
  connect(approve_btn, &QPushButton::clicked, this, [this] { approve_command(); });
  connect(reject_btn, &QPushButton::clicked, this, [this] { reject_command(); });

  // Output that arrives while the panel waits for its next poll is drained
  // at once: a command's first lines and a typed command's echo show without
  // the poll's delay. The putting thread only asks for a call on the UI
  // thread, which finds the panel only while it lives.
  if (scheduler_) {
    // The wake may run on any thread that appends, so it captures its own share of the scheduler
    // and only a weak reference to alive_. The panel pointer is used solely inside the scheduled
    // call, after the lock shows that the panel still exists.
    queue_->set_wake([scheduler = scheduler_, alive = std::weak_ptr<int>(alive_), this] {
      scheduler->call_later(0, [alive, this] {
        if (alive.lock()) wake();
      });
    });
  }
  schedule_poll(kPollMs);
}

// Callbacks from setup_callbacks can keep the queue alive longer than the panel, so the wake that
// points here is removed first. A wake call already scheduled finds alive_ expired and does
// nothing.
TerminalPanel::~TerminalPanel() {
  queue_->set_wake(nullptr);
  if (poll_id_ && scheduler_) scheduler_->cancel(*poll_id_);
}

void TerminalPanel::build_approval_bar() {
  approval_bar = new QFrame(this);
  approval_bar->setObjectName(QStringLiteral("terminal_approval_bar"));
  auto* bar = new QVBoxLayout(approval_bar);
  bar->setContentsMargins(8, 6, 8, 6);
  bar->setSpacing(4);
  approval_title = new QLabel(QStringLiteral("⚠️ Command approval:"), approval_bar);
  approval_title->setObjectName(QStringLiteral("terminal_approval_title"));
  approval_command = new QTextEdit(approval_bar);
  approval_command->setObjectName(QStringLiteral("terminal_approval_command"));
  approval_command->setReadOnly(true);
  approval_command->setAcceptRichText(false);
  approval_command->setLineWrapMode(QTextEdit::WidgetWidth);
  approval_command->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  approval_command->setFont(mono_font());
  approval_command->setFrameShape(QFrame::NoFrame);
  // With no margin the document's height is that of its text lines alone, which
  // fit_approval_height compares with multiples of the line height.
  approval_command->document()->setDocumentMargin(0);
  approval_command->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets eventFilter refit the height when the text box's width changes.
  approval_command->installEventFilter(this);
  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(6);
  approve_btn = bar_button(QStringLiteral("Approve"), QStringLiteral("terminal_approve_btn"), 80, approval_bar);
  reject_btn = bar_button(QStringLiteral("Reject"), QStringLiteral("terminal_reject_btn"), 80, approval_bar);
  approve_btn->setFixedHeight(24);
  reject_btn->setFixedHeight(24);
  buttons->addWidget(approve_btn);
  buttons->addWidget(reject_btn);
  buttons->addStretch(1);
  bar->addWidget(approval_title);
  bar->addWidget(approval_command);
  bar->addLayout(buttons);
  approval_bar->hide();
}

// Until a port is set, Approve and Reject do nothing and the bar stays as it is.
void TerminalPanel::set_pending_approvals(std::shared_ptr<terminal::PendingApprovalPort> approvals) {
  approvals_ = std::move(approvals);
}

// ---- output ----------------------------------------------------------------

void TerminalPanel::append_output(const QString& text, const QString& kind) {
  // Queued rather than written to the box, so the text keeps its place among the shell's lines and
  // shows at the next drain.
  queue_->append(text, terminal::output_type_from_name(kind));
}

// Touches only the queue; the box itself is emptied in handle, on a Clear message.
void TerminalPanel::clear_output() { queue_->clear(); }

// Returns false when there is no controller to attach to, otherwise what the controller answers.
bool TerminalPanel::setup_callbacks() {
  if (!controller_) return false;
  // The callbacks hold the queue, not the widget: a reader thread's line
  // never meets a panel that is gone.
  const std::shared_ptr<terminal::TerminalUiQueue> queue = queue_;
  return controller_->configure_terminal_callbacks(
      [queue](const QString& line) { queue_shell_line(*queue, line, terminal::TerminalOutputType::Output); },
      [queue](const QString& line) { queue_shell_line(*queue, line, terminal::TerminalOutputType::Error); });
}

void TerminalPanel::on_terminal_output(const QString& text) {
  queue_shell_line(*queue_, text, terminal::TerminalOutputType::Output);
}

void TerminalPanel::on_terminal_error(const QString& text) {
  queue_shell_line(*queue_, text, terminal::TerminalOutputType::Error);
}

// The flag goes up first, so that neither a wake call already on its way nor schedule_poll can
// start another poll. The widgets stay as they are.
void TerminalPanel::shutdown() {
  shut_down_ = true;
  queue_->set_wake(nullptr);
  queue_->shutdown();
  if (poll_id_ && scheduler_) scheduler_->cancel(*poll_id_);
  poll_id_.reset();
}

// Holds only what has been drained so far; text still in the queue is not included.
QString TerminalPanel::output_text() const { return output_box->toPlainText(); }

// A pending poll wins over a new request, so two are never scheduled side by side; whoever wants a
// different delay must cancel and reset poll_id_ first, as _poll_output_queue does.
void TerminalPanel::schedule_poll(int delay_ms) {
  if (shut_down_ || !scheduler_ || poll_id_) return;
  // The poll never outlives the panel: the destructor cancels it.
  const auto id = scheduler_->call_later(delay_ms, [this] { _poll_output_queue(); });
  // An id of 0 means that nothing was scheduled. poll_id_ then stays empty and a later call can
  // try again.
  if (id != 0) {
    poll_id_ = id;
    poll_soon_ = delay_ms == 0;
  }
}

// Drains early only after a quiet poll. If a poll took three messages, quiet_ is false and wakes
// are ignored; once a later poll finds nothing, quiet_ turns true and the next message is drained
// at once.
void TerminalPanel::wake() {
  // A poll due at once takes the new messages anyway; while output keeps
  // coming, the regular poll takes it in chunks.
  if (shut_down_ || !quiet_ || (poll_id_ && poll_soon_)) return;
  _poll_output_queue();
}

void TerminalPanel::_poll_output_queue() {
  // Called by its timer or directly: either way one poll stays scheduled.
  if (poll_id_ && scheduler_) scheduler_->cancel(*poll_id_);
  // Must be empty before the schedule_poll call at the end, which does nothing while an id is
  // held.
  poll_id_.reset();
  if (shut_down_) return;
  const auto start = clock_.steady_now();
  bool inserted = false;
  bool took = false;
  while (auto message = queue_->take(kChunkChars)) {
    took = true;
    run_guarded("message", [&] { handle(*message, inserted); });
    // Checked after a message is handled, so even a slow poll makes progress by at least one
    // message. What is left waits for the next poll, and the UI can handle its own events in
    // between.
    if (clock_.steady_now() - start >= kSliceBudget) break;
  }
  // Quiet means that this poll took nothing, not merely that it emptied the queue; a drain that
  // caught up still counts as busy.
  quiet_ = !took && queue_->empty();
  // Scrolls to the end once per poll instead of once per message; a poll that only changed the
  // status or the approval bar leaves the scroll position alone.
  if (inserted) {
    QScrollBar* bar = output_box->verticalScrollBar();
    bar->setValue(bar->maximum());
  }
  // Leftover messages bring the next poll with no delay; an empty queue goes back to the regular
  // interval.
  schedule_poll(queue_->empty() ? kPollMs : 0);
}

void TerminalPanel::handle(TerminalUiQueue::Message& message, bool& inserted) {
  switch (message.kind) {
    case TerminalUiQueue::Kind::Append: {
      // A cursor of its own, not the widget's: text goes to the end of the document and does not
      // replace what the user has selected.
      QTextCursor cursor(output_box->document());
      cursor.movePosition(QTextCursor::End);
      cursor.insertText(message.text);
      inserted = true;
      break;
    }
    case TerminalUiQueue::Kind::Clear:
      output_box->clear();
      break;
    case TerminalUiQueue::Kind::Status:
      running_ = message.running;
      break;
    case TerminalUiQueue::Kind::ShowApproval:
      show_approval(message.text);
      break;
    case TerminalUiQueue::Kind::HideApproval:
      hide_approval();
      break;
  }
}

// ---- the entry -------------------------------------------------------------

QString TerminalPanel::get_command_text() const { return command_entry ? command_entry->text() : QString(); }

// Replaces the entry's text without running it; false means there is no entry.
bool TerminalPanel::set_command_text(const QString& text) {
  if (!command_entry) return false;
  command_entry->setText(text);
  return true;
}

void TerminalPanel::focus_terminal() {
  if (command_entry) command_entry->setFocus(Qt::OtherFocusReason);
}

bool TerminalPanel::configure_selection_colors() {
  // Both calls are made before the results are combined, so a failure on the output box does not
  // skip the entry.
  const bool output = apply_selection_colors(output_box);
  const bool entry = apply_selection_colors(command_entry);
  return output && entry;
}

// A blank argument means "use the entry". Passing "  dir " runs "dir" and leaves the entry alone,
// while passing nothing runs the entry's trimmed text. The result is false when there is no text
// or controller, or when the call fails.
bool TerminalPanel::execute_command(const QString& command) {
  QString text = command.trimmed();
  const bool from_entry = text.isEmpty();
  if (from_entry) text = command_entry->text().trimmed();
  if (text.isEmpty() || !controller_) return false;
  bool accepted = false;
  run_guarded("execute", [&] { accepted = controller_->execute_command(text); });
  // A command that was not accepted stays in the entry, so the user can correct or repeat it.
  if (accepted && from_entry) command_entry->clear();
  return accepted;
}

bool TerminalPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == approval_command && event->type() == QEvent::Resize) {
    const auto* resize = static_cast<QResizeEvent*>(event);
    // Only a new width changes the wrapping. fit_approval_height sets the height itself, and
    // reacting to that resize would make it run again for nothing.
    if (resize->size().width() != resize->oldSize().width()) fit_approval_height();
  }
  if (watched == command_entry && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Masking out the keypad flag lets its Enter count as plain, while Ctrl+Enter or Shift+Enter
    // goes on to the line edit.
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;  // the keypad's Enter too
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && plain) {
      // Return runs the entry's command and ends there, empty or not.
      execute_command();
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

// ---- the approval bar ------------------------------------------------------

void TerminalPanel::show_approval(const QString& command) {
  // Keeps the command exactly as received, because that is what approve_command and reject_command
  // hand to the port; the visible form is for display only.
  current_pending_command_ = command;
  approval_command->setPlainText(QStringLiteral("Command: ") + terminal::visible_command_text(command));
  // Shown before fitting, since fit_approval_height returns early for a hidden bar.
  approval_bar->show();
  fit_approval_height();
  queue_->append(QStringLiteral("⚠️ '%1' komutu onay bekliyor...\n").arg(terminal::visible_command_text(command)),
                 TerminalOutputType::Warning);
}

// Also forgets the command, so a later approve or reject call has nothing to act on.
void TerminalPanel::hide_approval() {
  approval_bar->hide();
  current_pending_command_.reset();
}

// Asks whether the bar itself was hidden, so it is true for a waiting command even while the whole
// panel is not on screen.
bool TerminalPanel::approval_bar_visible() const { return !approval_bar->isHidden(); }

QString TerminalPanel::approval_command_text() const { return approval_command->toPlainText(); }

// Lays the text out at the current width and sizes the box between one line and kApprovalMaxLines,
// plus 2 pixels. With a line spacing of 18, a text 54 high gives 56, and one 360 high is held to
// 180 and gives 182.
void TerminalPanel::fit_approval_height() {
  if (approval_bar->isHidden()) return;
  QTextDocument* doc = approval_command->document();
  doc->setTextWidth(approval_command->viewport()->width());
  const int line = approval_command->fontMetrics().lineSpacing();
  const int height = static_cast<int>(std::ceil(doc->size().height()));
  approval_command->setFixedHeight(std::clamp(height, line, line * kApprovalMaxLines) + 2);
}

void TerminalPanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // A resized panel can rewrap the command, so its height is worked out again.
  fit_approval_height();
}

void TerminalPanel::approve_command() {
  if (!current_pending_command_ || !approvals_) return;
  // A copy, because hide_approval resets the stored command.
  const QString command = *current_pending_command_;
  const QString shown = terminal::visible_command_text(command);
  bool ok = false;
  run_guarded("approve", [&] { ok = approvals_->approve_pending_command(command); });
  // ok stays false when the port refuses and also when the call fails, so both end in the same
  // error line. The bar closes either way.
  if (ok) {
    queue_->append(QStringLiteral("✅ Approved and executed: %1\n").arg(shown), TerminalOutputType::Success);
  } else {
    queue_->append(QStringLiteral("❌ Failed to execute: %1\n").arg(shown), TerminalOutputType::Error);
  }
  hide_approval();
}

// Hands the raw command to the port, notes the rejection in the output and closes the bar. Like
// approving, it does nothing when no command waits.
void TerminalPanel::reject_command() {
  if (!current_pending_command_ || !approvals_) return;
  const QString command = *current_pending_command_;
  run_guarded("reject", [&] { approvals_->reject_pending_command(command); });
  queue_->append(QStringLiteral("🚫 Rejected: %1\n").arg(terminal::visible_command_text(command)),
                 TerminalOutputType::Warning);
  hide_approval();
}

}  // namespace zelo::ui::panels
