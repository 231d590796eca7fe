#pragma once
// The one boundary between the application and the terminal: the project's
// shell (the engine's terminal), the process-wide shared terminal, the
// terminal panel and the window around it.
//
// The window, its menus, the session code, Clear All Data, the interpreter
// choice and the agent turn call this; none of them touches the panel or
// the shell. Every operation tolerates a missing panel or shell and answers
// false, an empty text or an empty record instead of failing.
//
// Accepting a command (`execute_command`: typed into the panel, the run
// command, a model command) drops a repeat of the same text within 0.25 s,
// clears the entry, echoes "$ command", queues the command for the one
// sender thread and runs the after-command hook, then returns: neither the
// UI thread nor the turn's worker waits for the shell, and commands reach
// the shell in the order they were accepted (CommandSender). The sender
// moves the shell to the project root when it stands elsewhere, then hands
// the command over without waiting; output returns through the shell's line
// callbacks.
//
// Threads: any thread may call the operations marked so; the rest run on the
// UI thread. Widget work (pane, focus, entry, status line, transcript lines)
// is always posted to the UI thread (post_to_ui) with its arguments copied;
// panel output goes through the panel's own queue. The controller keeps no
// lock while it calls the shell, the panel or the window.
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/turn/message_type.h"
#include "core/common/clock.h"
#include "core/terminal/command_completion.h"
#include "core/terminal/command_sender.h"
#include "core/terminal/repeat_command_guard.h"
#include "core/terminal/shell_platform.h"
#include "core/terminal/terminal_history_entry.h"
#include "core/terminal/terminal_output.h"
#include "core/terminal/terminal_run_event.h"

namespace zelo::terminal {

class Terminal;
class TerminalPanelPort;
class TerminalWorkbenchPort;

// The outcome of switching the shell's Python interpreter.
struct InterpreterApplyResult {
  bool updated = false;
  std::optional<QString> old_python;  // the path the shell carried before
  bool restarted = false;
  std::optional<QString> restart_error;
  bool operator==(const InterpreterApplyResult&) const = default;
};

// What resetting the terminal for Clear All Data managed to do.
struct TerminalResetState {
  bool history_cleared = false;
  bool output_cleared = false;
  bool draft_cleared = false;
  bool operator==(const TerminalResetState&) const = default;
};

struct TerminalControllerDeps {
  // The project's shell (the engine's terminal); none leaves every shell
  // operation answering false. Not owned; it outlives the controller.
  Terminal* terminal = nullptr;
  // The process-wide shared terminal (created on first use); it follows the
  // project root too. None, or a function giving none, for no second shell.
  std::function<Terminal*()> shared_terminal;
  // The open project's root folder; none without a project.
  std::function<std::optional<QString>()> project_root;
  // The window; required.
  std::shared_ptr<TerminalWorkbenchPort> workbench;
  // Time of the repeat guard.
  const common::Clock* clock = &common::system_clock();
  // Which shell the run command is quoted for.
  ShellPlatform platform = host_shell_platform();
};

class TerminalController {
 public:
  using LineCallback = std::function<void(const QString& line)>;

  explicit TerminalController(TerminalControllerDeps deps);
  // Drops unsent commands and joins the sender; the shell is left alone.
  ~TerminalController();
  TerminalController(const TerminalController&) = delete;
  TerminalController& operator=(const TerminalController&) = delete;

  // --- wiring (UI thread, during construction) ---
  // Attaches the panel and routes the shell's lines to it (output, and
  // errors typed ERROR) until configure_terminal_callbacks replaces that.
  void attach_panel(std::shared_ptr<TerminalPanelPort> panel);
  // Installs the window's output router as the shell's line callbacks
  // (called on the shell's reader threads); false without a shell.
  bool configure_terminal_callbacks(LineCallback output_callback = nullptr, LineCallback error_callback = nullptr);
  // Installs the reader of the shell's runs (terminal_run_event.h): each
  // line with the run it belongs to, and each run's start and end. False
  // without a shell.
  bool configure_run_callback(RunEventCallback callback = nullptr);
  // Stops accepting commands, drops those not yet sent, joins the sender,
  // clears the shell's callbacks and stops the shell. Idempotent.
  void shutdown();

  // --- commands (any thread) ---
  // Accepts a command for the shell (see the header comment); false when it
  // was blank or dropped as a repeat. Blank text is the caller's to replace
  // with the entry's text.
  bool execute_command(const QString& command);
  // A model command once allowed: sync_workspace_root, then execute_command
  // and the pane shown; without a panel the shell gets it directly. A
  // failure shows "Komut hatası: {e}". True when the command was accepted
  // (not blank, not dropped as a repeat, no failure).
  bool execute_terminal_command(const QString& command);
  // The open file run with the chosen interpreter, each quoted for the
  // shell (UI thread). Messages: "Editor bulunamadı", "Geçerli dosya yok",
  // "Dosya çalıştırılıyor: {file}", "Çalıştırma hatası: {e}".
  void run_file_with_selected_interpreter();
  // `file` run with `interpreter` ("python" when empty) in the project
  // terminal panel (the explorer's Run without a terminal emulator); the
  // same messages from "Dosya çalıştırılıyor" on (UI thread).
  void run_python_file(const QString& interpreter, const QString& file);
  // After every accepted command: the written files tracked, then the
  // diagnostics refresh. A failure writes
  // "[ERROR] Failed to handle terminal command: {e}".
  void on_terminal_command_executed(const QString& command);
  // After a model command is allowed: tracked, then executed. A failure
  // writes "[ERROR] Failed to execute approved command: {e}". True when the
  // command was accepted for the shell.
  bool on_terminal_command_approved(const QString& command);
  // Tracks the files a command writes: the window's tracker when it has
  // one, else the controller's own three.
  void _track_written_files_from_command(const QString& command);

  // --- the shell's folder and life (any thread) ---
  // Moves the project's shell and the shared one to an existing folder
  // (always, also when already there); true when at least one accepted it.
  bool set_terminal_directory(const QString& path);
  // Moves each shell to the project root only when it stands elsewhere, so
  // a shell already there keeps its running command and completion
  // records; true when every shell present is at the root afterwards.
  bool sync_workspace_root();
  // Starts the shell when it is not running (through the panel's start when
  // there is a panel); the pane is shown and focused when `focus`.
  bool ensure_terminal_running(bool focus = false);
  // ensure_terminal_running at start-up; a failure writes
  // "[ERROR] Failed to start terminal: {e}".
  void start_terminal_on_init();
  // The panel's Start: "Terminal started..." or "Failed to start terminal.".
  bool start_terminal();
  // The panel's Stop: "Terminal durduruldu.".
  void stop_terminal();
  // A fresh shell in the project root; the box cleared and
  // "New terminal session started." on success.
  bool create_new_terminal();
  bool stop_terminal_backend();
  // The Python interpreter path kept on the shell, and a restart.
  InterpreterApplyResult apply_python_interpreter(const QString& python_path);
  // Clear All Data (UI thread): history, output and, when asked, the draft.
  TerminalResetState reset_terminal_session(bool clear_draft = false);

  // --- the shell's state (any thread) ---
  bool has_active_command() const;
  // The command output lines belong to now (trimmed); empty when idle.
  QString get_active_command() const;
  // The same for error lines, whose last lines may still come after the
  // command's completion line.
  QString get_active_error_command() const;
  // The oldest unread completion record of the command text, once.
  std::optional<CommandCompletion> consume_completed_command_metadata(const QString& command);
  bool is_dangerous_command(const QString& command) const;
  std::vector<TerminalHistoryEntry> get_command_history() const;

  // --- panel forwarders ---
  // Any thread.
  bool append_output(const QString& text, TerminalOutputType type = TerminalOutputType::Output);
  // "[{severity}] {text}" typed error for ERROR, else warning.
  bool append_problem_output(const QString& text, const QString& severity = QStringLiteral("ERROR"));
  bool clear_output(bool announce = false);
  void clear_terminal();
  bool sync_terminal_status();
  bool show_command_approval(const QString& command);
  // UI thread.
  QString get_command_draft() const;
  bool set_command_draft(const QString& text);
  bool clear_command_draft();
  bool configure_selection_colors();

  // --- the pane (any thread; the work is posted to the UI thread) ---
  void toggle_terminal();
  void show_active_terminal();
  void new_terminal();
  void split_terminal();

  // --- tasks, which nothing in the application runs ---
  void run_task(const QString& task_name);
  void run_build_task();
  void stop_running_task();

  // Waits until every accepted command has been handed to the shell (tests
  // and benchmarks); true when so within `limit`.
  bool wait_until_sent(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<TerminalPanelPort> panel() const;
  Terminal* shared_terminal() const;
  // The shells to keep at the root: the project's, and the shared one when
  // it is another object.
  std::vector<Terminal*> shells() const;
  // Moves the project's shell to the root when it stands elsewhere.
  void sync_project_shell_root();
  // The running state and `started` after a successful start, else
  // `failed` as an error.
  void report_shell_start(bool ok, const QString& started, const QString& failed);
  void send_step(const QString& command);
  void post_message(const QString& text, turn::MessageType type);
  void post_chat(const QString& text, const QString& tag);
  // Posts `work` to the UI thread; what it throws becomes the chat line
  // "[ERROR] {failure}: {e}".
  void post_pane_work(const char* failure, std::function<void()> work);
  void show_pane_and_focus();

  TerminalControllerDeps deps_;
  RepeatCommandGuard repeat_guard_;
  // Held from the repeat check until the command is queued, so the echo
  // order, the queue order and the shell order are one order.
  std::mutex accept_mutex_;
  mutable std::mutex panel_mutex_;
  std::shared_ptr<TerminalPanelPort> panel_;
  CommandSender sender_;
  std::once_flag shutdown_once_;
};

}  // namespace zelo::terminal
